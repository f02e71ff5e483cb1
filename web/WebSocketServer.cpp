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

WebSocketServer::WebSocketServer(quint16 port, QObject *parent)
    : QObject(parent), port(port), version(AppInfo::kVersion)
{
    server =
        new QWebSocketServer(QStringLiteral("Echo Server"), QWebSocketServer::NonSecureMode, this);
    infoTimer = new QTimer(this);
    uploads = std::make_shared<FrameUploads>([this](const QByteArray &message) { upload(message); });
    // A queued on_SendData(uchar*, int) carries its buffer pointer.
    qRegisterMetaType<uchar *>("uchar*");
    // Every effect's frames go to the page through the upload hand-off.
    QNotificationClient::instance()->setFrameSink(uploads);
    QNotificationClient::probeLoopback();
    connect(infoTimer, SIGNAL(timeout()), this, SLOT(on_InfoWidgetTimeout()));
    // Direct: the handshake waits for the verdict.
    connect(server, &QWebSocketServer::originAuthenticationRequired, this,
            &WebSocketServer::onOriginCheck, Qt::DirectConnection);
    g_server = this;
    // The keyboard layer answers the page through the session.
    if (HID_API *api = HID_API::GETUSBINSTANCE())
        api->setReplyFunction([this](int code, const QString &text) { sendReply(code, text); });
    this->port = port;
    reclaimPort(AppInfo::kServerPort);
    startListening();
    TrayIcon::instance()->setIcon(AppInfo::kTrayIcon);
    infoTimer->start(20);
}

WebSocketServer::~WebSocketServer()
{
    // Effects may outlive the server and keep handing frames over.
    uploads->detach();
    if (HID_API *api = HID_API::GETUSBINSTANCE())
        api->setReplyFunction(nullptr);
    if (g_server == this)
        g_server = nullptr;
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
    if (size <= 4)
        uploads->offer("0000", 4);
    else
        uploads->offer(reinterpret_cast<const char *>(data), size);
}

void WebSocketServer::on_SendData(uchar Color_R, uchar Color_G, uchar Color_B)
{
    const char bytes[4] = {char(Color_R), char(Color_G), char(Color_B), char(0xFF)};
    uploads->offer(bytes, 4);
}
