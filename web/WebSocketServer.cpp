#include "web/WebSocketServer.h"

#include "base/AppInfo.h"
#include "app/PortReclaim.h"
#include "app/NoticeDialog.h"
#include "base/Settings.h"
#include "app/Translations.h"
#include "app/TrayIcon.h"
#include "lighting/MusicCapture.h"
#include "device/KeyboardAccess.h"
#include "web/CommandReplies.h"
#include "web/OriginPolicy.h"
#include "web/PageListener.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>
#include <algorithm>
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
    uploads->setWanted(false); // until a page connects
    // A queued on_SendData(uchar*, int) carries its buffer pointer.
    qRegisterMetaType<uchar *>("uchar*");
    // Every effect's frames go to the page through the upload hand-off.
    // Creating the capture object probes the sound server, off this thread.
    MusicCapture::instance()->setFrameSink(uploads);
    connect(infoTimer, SIGNAL(timeout()), this, SLOT(on_InfoWidgetTimeout()));
    // Tests shorten the idle time; nothing else should.
    bool shorter = false;
    const int idleSetting = qEnvironmentVariableIntValue("KYREX_WS_IDLE_MS", &shorter);
    if (shorter && idleSetting > 0)
        idleMs = idleSetting;
    idleTimer = new QTimer(this);
    connect(idleTimer, &QTimer::timeout, this, &WebSocketServer::closeIdleSockets);
    // Direct: the handshake waits for the verdict.
    connect(server, &QWebSocketServer::originAuthenticationRequired, this,
            &WebSocketServer::onOriginCheck, Qt::DirectConnection);
    g_server = this;
    pushTimer = new QTimer(this);
    pushTimer->setSingleShot(true);
    pushTimer->setInterval(0);
    connect(pushTimer, &QTimer::timeout, this, &WebSocketServer::pushState);
    if (LightingSession *session = LightingSession::instance())
        connect(session, &LightingSession::changed, pushTimer, QOverload<>::of(&QTimer::start));
    // The keyboard layer answers the page through the session.
    if (KeyboardAccess *api = KeyboardAccess::instance())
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
    if (KeyboardAccess *api = KeyboardAccess::instance())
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
    NoticeDialog::showNotice(startNoticeText(port, listener != nullptr));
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
        socket->setMaxAllowedIncomingMessageSize(kMaxMessageBytes);
        socket->setMaxAllowedIncomingFrameSize(kMaxMessageBytes);
        socket->setProperty("lastHeard", QDateTime::currentMSecsSinceEpoch());
        hearAnyBytes(socket);
        sockets.append(socket);
        connect(socket, SIGNAL(textMessageReceived(QString)), this,
                SLOT(processTextMessage(QString)));
        connect(socket, SIGNAL(disconnected()), this, SLOT(socketDisconnected()));
        connect(socket, SIGNAL(binaryMessageReceived(QByteArray)), this,
                SLOT(onBinaryMessageReceived(QByteArray)));
        client = socket;
        uploads->setWanted(true);
    }
    keepConnectionsBounded();
    if (!idleTimer->isActive())
        idleTimer->start(std::max(1, idleMs / 4));
}

// The newest socket is the page; the oldest others make room for it.
void WebSocketServer::keepConnectionsBounded()
{
    for (int i = 0; sockets.size() > kMaxConnections && i < sockets.size();) {
        QWebSocket *oldest = sockets.at(i);
        if (oldest == client) {
            ++i;
            continue;
        }
        dropSocket(oldest);
    }
}

// Sockets the program closes itself are not a page leaving: the session stays.
void WebSocketServer::dropSocket(QWebSocket *socket)
{
    sockets.removeOne(socket);
    if (socket == client) {
        // Its leaving is the page's: the usual disconnection path resets the
        // session, after the command under way has finished.
        QTimer::singleShot(0, socket, [socket] { socket->abort(); });
        return;
    }
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

// A client is idle when it sends nothing at all, not when it sends no whole
// message: a message that comes a byte at a time is still coming. The
// bytes arrive on the TCP connection the listener handed over.
void WebSocketServer::hearAnyBytes(QWebSocket *socket)
{
    QTcpSocket *tcp = listener ? listener->takeHandedOver(socket->peerPort()) : nullptr;
    if (tcp)
        connect(tcp, &QIODevice::readyRead, socket, [socket] {
            socket->setProperty("lastHeard", QDateTime::currentMSecsSinceEpoch());
        });
}

void WebSocketServer::closeIdleSockets()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QList<QWebSocket *> open = sockets;
    for (QWebSocket *socket : open) {
        if (socket != client && now - socket->property("lastHeard").toLongLong() > idleMs)
            closeIdleSocket(socket);
    }
    if (sockets.isEmpty())
        idleTimer->stop();
}

// The client is told why it goes (Close, 1001) before the connection ends;
// one that does not take the Close frame in is cut off after a moment.
void WebSocketServer::closeIdleSocket(QWebSocket *socket)
{
    sockets.removeOne(socket);
    socket->disconnect(this);
    connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(kCloseGraceMs, socket, [socket] { socket->abort(); });
    socket->close(QWebSocketProtocol::CloseCodeGoingAway, QString());
}

void WebSocketServer::refuseCommand(QWebSocket *sender, const QString &message)
{
    if (!overflowLogged) {
        overflowLogged = true;
        writeLog(QString("命令队列已满 拒绝命令 (%1 条等待)").arg(pendingCommands.size()));
    }
    const QJsonObject command = QJsonDocument::fromJson(message.toUtf8()).object();
    const QString name = command.value("Cmd").toString();
    sendTo(sender, standardReply(name, readInt(command.value("CmdId")), kBusyCode,
                                 QStringLiteral("命令队列已满 已拒绝该命令")));
}

// A socket whose peer stopped reading is let go instead of buffering for it.
bool WebSocketServer::sendTo(QWebSocket *socket, const QString &text)
{
    if (socket->bytesToWrite() > kMaxUnsentBytes) {
        writeLog("WebSocket 对端未读取 断开连接");
        dropSocket(socket);
        return false;
    }
    socket->sendTextMessage(text);
    socket->flush();
    return true;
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
    sender->setProperty("lastHeard", QDateTime::currentMSecsSinceEpoch());
    if (message.contains("ping")) {
        sendTo(sender, QStringLiteral("{'Cmd':'pong'}"));
        return;
    }
    if (pendingCommands.size() >= kMaxPendingCommands)
        return refuseCommand(sender, message);
    pendingCommands.append(message);
    // The tick only runs while commands wait, so an idle program never wakes.
    if (!infoTimer->isActive())
        infoTimer->start(20);
}

void WebSocketServer::onBinaryMessageReceived(QByteArray) {}

void WebSocketServer::on_InfoWidgetTimeout()
{
    if (pendingCommands.isEmpty()) {
        overflowLogged = false;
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
    sockets.removeOne(socket);
    if (socket && socket == client) {
        client->close(QWebSocketProtocol::CloseCodeNormal, QString());
        client = nullptr;
        uploads->setWanted(false);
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
    if (client)
        sendTo(client, text);
}

void WebSocketServer::upload(const QByteArray &message)
{
    // A page that falls behind skips frames rather than queueing them.
    if (client && client->bytesToWrite() <= kMaxUnsentBytes) {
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

void WebSocketServer::resetSession()
{
    LightingSession::instance()->pageLeft();
}
