#include "web/WebSocketServer.h"

#include "app/AppInfo.h"
#include "app/PortReclaim.h"
#include "app/QMessgeDlg.h"
#include "app/Settings.h"
#include "app/Translations.h"
#include "app/TrayIcon.h"
#include "audio/QNotificationClient.h"
#include "device/HID_API.h"
#include "web/OriginPolicy.h"
#include "web/PageListener.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>
#include <cstdlib>
#include <memory>
#include <utility>

static WebSocketServer *g_server = nullptr;

// How long a failed start leaves its notice on screen before the process ends.
static constexpr int kFailedStartExitDelayMs = 2500;

bool UploadLimiter::accept(qint64 nowMs)
{
    if (qAbs(lastUploadMs - nowMs) <= kMinGapMs)
        return false;
    lastUploadMs = nowMs;
    return true;
}

WebSocketServer::WebSocketServer(quint16 port, QObject *parent)
    : QObject(parent), port(port), version(AppInfo::kVersion)
{
    server =
        new QWebSocketServer(QStringLiteral("Echo Server"), QWebSocketServer::NonSecureMode, this);
    infoTimer = new QTimer(this);
    heldUploadTimer = new QTimer(this);
    heldUploadTimer->setSingleShot(true);
    heldUploadTimer->setTimerType(Qt::PreciseTimer);
    connect(heldUploadTimer, &QTimer::timeout, this, &WebSocketServer::sendHeldUpload);
    // Frames reach on_SendData from the draw thread through the event queue,
    // which must know how to carry the buffer pointer.
    qRegisterMetaType<uchar *>("uchar*");
    QNotificationClient::instance();
    QNotificationClient::probeLoopback();
    connect(infoTimer, SIGNAL(timeout()), this, SLOT(on_InfoWidgetTimeout()));
    // Direct: the handshake waits for the verdict.
    connect(server, &QWebSocketServer::originAuthenticationRequired, this,
            &WebSocketServer::onOriginCheck, Qt::DirectConnection);
    g_server = this;
    this->port = port;
    reclaimPort(AppInfo::kServerPort);
    startListening();
    TrayIcon::instance()->setIcon(AppInfo::kTrayIcon);
    infoTimer->start(20);
}

WebSocketServer *WebSocketServer::instance()
{
    return g_server;
}

bool WebSocketServer::isListening() const
{
    return listener != nullptr;
}

void WebSocketServer::startListening()
{
    auto *front = new PageListener(server, this);
    QString message;
    if (front->listen(QHostAddress(QHostAddress::LocalHost), port)) {
        listener = front;
        connect(server, SIGNAL(newConnection()), this, SLOT(onNewConnection()));
        message = QString::asprintf(" 插件启动成功 服务端口:%d 已打开", port);
    } else {
        delete front;
        message = QString::asprintf(" 启动端口:%d建立失败! 被其他应用占用,无法启动", port);
    }
    QMessgeDlg::showNotice(startNoticeText(port, listener != nullptr));
    writeLog(message);
    if (!listener) {
        // The plug-in cannot work without its port: end once the notice has
        // been seen. Queued, so it also takes effect when the event loop has
        // not started yet.
        QTimer::singleShot(kFailedStartExitDelayMs, qApp, [] { QCoreApplication::exit(0); });
    }
}

void WebSocketServer::onOriginCheck(QWebSocketCorsAuthenticator *authenticator)
{
    const QString origin = authenticator->origin();
    if (isOriginAllowed(origin, configuredOrigins()))
        return;
    authenticator->setAllowed(false);
    writeLog("WebSocket 拒绝连接 Origin: " + origin.left(200));
}

void WebSocketServer::onNewConnection()
{
    while (QWebSocket *socket = server->nextPendingConnection()) {
        // The WebSocket server made itself the parent; the socket is ours to
        // release when it disconnects.
        socket->setParent(nullptr);
        connect(socket, SIGNAL(textMessageReceived(QString)), this,
                SLOT(processTextMessage(QString)));
        connect(socket, SIGNAL(disconnected()), this, SLOT(socketDisconnected()));
        connect(socket, SIGNAL(binaryMessageReceived(QByteArray)), this,
                SLOT(onBinaryMessageReceived(QByteArray)));
        client = socket;
    }
}

void WebSocketServer::processTextMessage(QString message)
{
    auto *sender = qobject_cast<QWebSocket *>(this->sender());
    if (!sender)
        return;
    if (message.contains("quit") || message.contains("close") || message.contains("exit")) {
        // The page's way to end the program: at once, nothing more is sent.
        std::_Exit(0);
    }
    if (message.contains("ping")) {
        sender->sendTextMessage(QStringLiteral("{'Cmd':'pong'}"));
        sender->flush();
        return;
    }
    pendingCommands.append(message);
    // The tick only runs while commands wait, so an idle program never wakes.
    if (!infoTimer->isActive())
        infoTimer->start(20);
}

void WebSocketServer::onBinaryMessageReceived(QByteArray) {}

void WebSocketServer::on_InfoWidgetTimeout()
{
    if (pendingCommands.isEmpty()) {
        infoTimer->stop();
        return;
    }
    if (busy)
        return;
    busy = true;
    commandHeld = false;
    const QString text = pendingCommands.takeFirst();
    dispatchCommand(text);
    if (!commandHeld)
        releaseCommand();
}

void WebSocketServer::holdCommand()
{
    commandHeld = true;
    heldFor = client;
}

void WebSocketServer::releaseCommand()
{
    commandHeld = false;
    busy = false;
    if (std::exchange(resetOwed, false))
        resetSession();
}

void WebSocketServer::replyToHeldCommand(int code, const QString &message)
{
    if (heldFor && heldFor == client) {
        sendReply(code, message);
        return;
    }
    cmdId = 0;
    cmdName.clear();
}

void WebSocketServer::socketDisconnected()
{
    auto *socket = qobject_cast<QWebSocket *>(sender());
    if (socket && socket == client) {
        client->close(QWebSocketProtocol::CloseCodeNormal, QString());
        client = nullptr;
    }
    if (socket) {
        socket->disconnect(this);
        socket->deleteLater();
    }
    if (commandHeld)
        resetOwed = true;
    else
        resetSession();
}

void WebSocketServer::sendToClient(const QString &text)
{
    if (!client)
        return;
    client->sendTextMessage(text);
    client->flush();
}

bool WebSocketServer::admitUpload()
{
    return uploadLimiter.accept(QDateTime::currentMSecsSinceEpoch());
}

// An upload within the gap is not sent then, but the newest one turned away is
// sent once the gap has passed, unless a newer one went first. Without it the
// page would keep an older picture than the keyboard: when the last frame of a
// song is the dark one, the page would show lit keys through the silence.
void WebSocketServer::offerUpload(const QByteArray &message)
{
    if (admitUpload()) {
        heldUpload.clear();
        heldUploadTimer->stop();
        upload(message);
        return;
    }
    heldUpload = QByteArray(message.constData(), message.size());
    if (!heldUploadTimer->isActive()) {
        const qint64 since =
            qAbs(QDateTime::currentMSecsSinceEpoch() - uploadLimiter.lastAcceptedMs());
        heldUploadTimer->start(int(qMax<qint64>(1, UploadLimiter::kMinGapMs + 1 - since)));
    }
}

void WebSocketServer::sendHeldUpload()
{
    if (heldUpload.isEmpty())
        return;
    if (!admitUpload()) {
        heldUploadTimer->start(1);
        return;
    }
    const QByteArray message = std::exchange(heldUpload, QByteArray());
    upload(message);
}

void WebSocketServer::upload(const QByteArray &message)
{
    if (client) {
        client->sendBinaryMessage(message);
        client->flush();
    }
}

void WebSocketServer::on_SendData(uchar *data, int size)
{
    const std::unique_ptr<uchar[]> owned(data);
    offerUpload(size <= 4 ? QByteArrayLiteral("0000")
                          : QByteArray::fromRawData(reinterpret_cast<const char *>(data), size));
}

void WebSocketServer::on_SendData(uchar Color_R, uchar Color_G, uchar Color_B)
{
    const char bytes[4] = {char(Color_R), char(Color_G), char(Color_B), char(0xFF)};
    offerUpload(QByteArray(bytes, 4));
}
