#pragma once

// The program's only network endpoint: the page's WebSocket (and the page
// itself, over plain HTTP) on 127.0.0.1:5170. One instance, created by
// start-up and kept until exit; everything here runs on the main thread.
//
// Text messages: "quit", "close" or "exit" anywhere end the process at once
// (exit code 0, no reply); "ping" anywhere is answered with {'Cmd':'pong'} to
// the sender; anything else is queued and handed, one per 20 ms tick, to
// dispatchCommand(). Replies go to the most recently connected page; with no
// page connected they are dropped. Binary messages from the page are ignored.
//
// Limits, so that no client can make the program grow or run out of sockets:
// a text message (or frame) larger than kMaxMessageBytes closes its socket;
// at most kMaxPendingCommands wait in the queue (about three seconds of
// work), and a command that does not fit is refused at once with the reply
// (kBusyCode, "命令队列已满 已拒绝该命令") to its sender, the overflow logged
// once until the queue has drained; control words and "ping" never queue. At
// most kMaxConnections sockets stay open (the oldest go first, never the
// current page); a socket other than the current page that sends no byte for
// kIdleMs is closed with a Close frame (1001, going away), and cut off
// kCloseGraceMs later if still open; a socket that has more than
// kMaxUnsentBytes waiting to go out gets no more frames, and is closed when a
// reply would add to that.
//
// Frame uploads are limited to one per more than 30 ms of wall clock, measured
// from the last accepted upload in either direction, by dropping (FrameUploads,
// which every effect's frames reach through the capture object); the
// (uchar*, int) slot takes the same road and owns and frees its buffer on
// every path.

#include "web/FrameUploads.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>

#include "lighting/LightingSession.h"

class QWebSocket;
class QWebSocketServer;
class QWebSocketCorsAuthenticator;
class QTimer;
class PageListener;

class WebSocketServer : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxMessageBytes = 64 * 1024;
    static constexpr int kMaxPendingCommands = 150;
    static constexpr int kBusyCode = 11;
    static constexpr int kMaxConnections = 16;
    static constexpr int kIdleMs = 60 * 1000;
    static constexpr int kCloseGraceMs = 2000;
    static constexpr qint64 kMaxUnsentBytes = 1024 * 1024;

    explicit WebSocketServer(quint16 port, QObject *parent = nullptr);
    ~WebSocketServer() override;
    static WebSocketServer *instance();

    // Command protocol (WebSocketServer_Parse.cpp). dispatchCommand handles one
    // queued text completely, replies included.
    void dispatchCommand(const QString &text);
    // {"Cmd","Code","ComdId","message"} to the page; clears cmdId and cmdName.
    // A success with no text whose command could not store its settings gets
    // the text kSettingsNotSaved (in "Message" for sendDataReply too).
    void sendReply(int code, const QString &message);
    // {"Cmd","CmdId","Code":0,"Data","Message":null}, logged; clears both.
    void sendSupportedEffects(const QJsonObject &data);
    // The same shape as sendSupportedEffects, not logged (the page's own
    // queries); clears cmdId and cmdName.
    void sendDataReply(const QJsonObject &data);
    // Logs "WebSendMessg: " + text, then sends it to the page.
    void sendText(const QString &text);
    // Sends a ready reply text to the page (dropped when none is connected).
    void sendToClient(const QString &text);

    // The commands about the keyboard and the effect (SessionCommands.cpp):
    // read from the parsed command, carried out by the lighting session.
    void changeDevice(const QJsonObject &command);
    void changeEffect(const QJsonObject &command);
    void changeParam(const QJsonObject &command);
    void getSupportedEffects(const QJsonObject &command);
    void getPrams(const QJsonObject &command);
    // {"Cmd":"GetState","Data":{"Follow":true}}: the lighting state now, and
    // with Follow every later change pushed as {"Cmd":"State","CmdId":9999,...}.
    void getState(const QJsonObject &command);
    QJsonObject lightingState() const;

    // A handler that must wait for another thread holds its command: the
    // queue waits for releaseCommand() while pings and frame uploads go on,
    // and a page that leaves meanwhile is reset after the command, as if the
    // main thread had waited.
    void holdCommand();
    void releaseCommand();
    // Replies to the held command, unless the page that sent it has gone
    // (another page would not know the reply).
    void replyToHeldCommand(int code, const QString &message);

    // Read by tests and the page commands; set by the protocol and session.
    int currentCmdId() const { return cmdId; }
    const QString &currentCmdName() const { return cmdName; }
    bool isListening() const;

public slots:
    void on_SendData(uchar *data, int size);
    void on_SendData(uchar Color_R, uchar Color_G, uchar Color_B);

private slots:
    void onNewConnection();
    void processTextMessage(QString message);
    void onBinaryMessageReceived(QByteArray message);
    void socketDisconnected();
    void on_InfoWidgetTimeout();
    void onOriginCheck(QWebSocketCorsAuthenticator *authenticator);

private:
    void startListening();
    void refuseCommand(QWebSocket *sender, const QString &message);
    bool sendTo(QWebSocket *socket, const QString &text);
    void closeIdleSockets();
    void closeIdleSocket(QWebSocket *socket);
    void hearAnyBytes(QWebSocket *socket);
    void keepConnectionsBounded();
    void dropSocket(QWebSocket *socket);
    void upload(const QByteArray &message);
    void resetSession();
    // Sends the lighting state to every page that follows it (once per turn
    // of the event loop, however many changes came).
    void pushState();
    QString withSaveNotice(int code, const QString &message) const;
    // Holds the command under way and returns the reply that answers and
    // releases it, now or later.
    LightingSession::Reply heldReply();

    QWebSocket *client = nullptr;
    int cmdId = 0;
    QString cmdName;
    int failedSavesAtCommand = 0; // failedSettingsSaves() when the command began
    quint16 port;
    QString version;
    QWebSocketServer *server = nullptr;
    QTimer *infoTimer = nullptr;
    QTimer *pushTimer = nullptr;
    std::shared_ptr<FrameUploads> uploads; // holds lastUploadMs
    QStringList pendingCommands;
    bool overflowLogged = false;
    QList<QWebSocket *> sockets; // open ones, oldest first
    QTimer *idleTimer = nullptr;
    int idleMs = kIdleMs; // KYREX_WS_IDLE_MS for tests
    bool busy = false;
    bool commandHeld = false;
    bool resetOwed = false; // a page left while a command was held
    QPointer<QWebSocket> heldFor;
    PageListener *listener = nullptr;
};
