// Placeholder until capture lands: no audio client, no effect.
#include "audio/QNotificationClient.h"

QNotificationClient::QNotificationClient() = default;

QNotificationClient *QNotificationClient::instance()
{
    static QNotificationClient *client = new QNotificationClient;
    return client;
}
bool QNotificationClient::probeLoopback() { return false; }
bool QNotificationClient::hasAudioClient() const { return false; }
std::shared_ptr<QAudioEffctBass> QNotificationClient::currentEffect() const { return nullptr; }
bool QNotificationClient::setEffect(int) { return true; }
bool QNotificationClient::setColour(const QString &) { return false; }
bool QNotificationClient::setDb(const QString &) { return false; }
bool QNotificationClient::setColorType(const QString &) { return false; }
AnalysisSnapshot QNotificationClient::snapshot() const { return {}; }
bool isAmdProcessor() { return false; }
