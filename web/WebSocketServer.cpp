#include "web/WebSocketServer.h"

#include "base/Settings.h"
#include "device/KeyboardAccess.h"
#include "lighting/LightingSession.h"
#include "lighting/MusicCapture.h"
#include "web/CommandQueue.h"
#include "web/CommandReplies.h"
#include "web/OriginPolicy.h"
#include "web/PageListener.h"
#include "web/SessionCommands.h"

#include <QDateTime>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>
#include <algorithm>
#include <cstdlib>
#include <memory>

static WebSocketServer *g_server = nullptr;

WebSocketServer::WebSocketServer(quint16 port, QObject *parent)
    : QObject(parent), port(port)
{
    server =
        new QWebSocketServer(QStringLiteral("Echo Server"), QWebSocketServer::NonSecureMode, this);
    commands = new CommandQueue(
        {[this] { return client; },
         [this](QWebSocket *socket, const QString &text) { sendTo(socket, text); },
         [this](QWebSocket *page) { tellOtherPages(page); }},
        this);
    uploads = std::make_shared<FrameUploads>([this](const QByteArray &message) { upload(message); });
    uploads->setWanted(false); // until a page connects
    // A queued on_SendData(uchar*, int) carries its buffer pointer.
    qRegisterMetaType<uchar *>("uchar*");
    // Every effect's frames go to the page through the upload hand-off.
    // Creating the capture object probes the sound server, off this thread.
    MusicCapture::instance()->setFrameSink(uploads);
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
        api->setReplyFunction(
            [this](int code, const QString &text) { commands->command().sendReply(code, text); });
}

WebSocketServer::~WebSocketServer()
{
    // Effects may outlive the server and keep handing frames over.
    uploads->stopSending();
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

bool WebSocketServer::listen()
{
    if (listener)
        return true;
    auto *front = new PageListener(server, this);
    if (front->listen(QHostAddress(QHostAddress::LocalHost), port)) {
        listener = front;
        connect(server, SIGNAL(newConnection()), this, SLOT(onNewConnection()));
        writeLog(QString::asprintf(" 插件启动成功 服务端口:%d 已打开", port));
        return true;
    }
    delete front;
    writeLog(QString::asprintf(" 启动端口:%d建立失败! 被其他应用占用,无法启动", port));
    return false;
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
        commands->takenOver(socket);
        // The new page starts from what the keyboard shows now.
        uploads->offerShown();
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
        // The page's way to end the program: at once, nothing more is sent
        // to the page; the keyboard gets its dark frame first.
        LightingSession::darkenForExit();
        std::_Exit(0);
    }
    sender->setProperty("lastHeard", QDateTime::currentMSecsSinceEpoch());
    if (message.contains("ping")) {
        sendTo(sender, QStringLiteral("{'Cmd':'pong'}"));
        return;
    }
    commands->enqueue(sender, message);
}

void WebSocketServer::onBinaryMessageReceived(QByteArray) {}

void WebSocketServer::socketDisconnected()
{
    auto *socket = qobject_cast<QWebSocket *>(sender());
    sockets.removeOne(socket);
    const bool pageInCharge = socket && socket == client;
    if (pageInCharge) {
        client->close(QWebSocketProtocol::CloseCodeNormal, QString());
        client = nullptr;
        uploads->setWanted(false);
    }
    if (socket) {
        socket->disconnect(this);
        socket->deleteLater();
    }
    // Another tab or a tool closing leaves the page in charge as it is.
    if (pageInCharge)
        commands->pageLeft();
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

// A page has taken charge: every other page that follows the state hears at
// once that it is no longer in charge. A tool that connects without following
// leaves the pages as they are.
void WebSocketServer::tellOtherPages(QWebSocket *page)
{
    const QString text = supportedEffectsReply(QStringLiteral("TakenOver"), 0, QJsonObject());
    for (QWebSocket *socket : QList<QWebSocket *>(sockets))
        if (socket != page && socket->property("follows").toBool()) {
            socket->setProperty("follows", false);
            sendTo(socket, text);
        }
}

void WebSocketServer::pushState()
{
    QString text;
    for (QWebSocket *socket : QList<QWebSocket *>(sockets)) {
        if (!socket->property("follows").toBool())
            continue;
        if (text.isEmpty())
            text = supportedEffectsReply(QStringLiteral("State"), 0, lightingState());
        sendTo(socket, text);
    }
}
