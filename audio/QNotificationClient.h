#pragma once

// The capture object: captures the default output device's audio while an
// effect is selected, analyses every packet and starts the draw thread.
// Created on first use by instance() on the main thread and kept until exit.

#include <QObject>
#include <QString>
#include <memory>

class QAudioEffctBass;

// Copy of the analysis outputs, taken under the analysis mutex.
struct AnalysisSnapshot {
    float signalLevel = 0.0f;
    float bandLevels[20] = {};
    quint8 bandCount = 0;
};

class QNotificationClient : public QObject
{
    Q_OBJECT
public:
    static QNotificationClient *instance();
    static bool probeLoopback();

    bool hasAudioClient() const;
    std::shared_ptr<QAudioEffctBass> currentEffect() const;
    bool setEffect(int type);
    bool setColour(const QString &text);
    bool setDb(const QString &text);
    bool setColorType(const QString &text);
    quint8 speed() const { return 40; }

    AnalysisSnapshot snapshot() const;

private:
    QNotificationClient();
};

// True on AMD processors (some wireless receivers need slower pacing there).
bool isAmdProcessor();
