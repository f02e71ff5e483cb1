#pragma once

// The program's only network endpoint: the page's WebSocket (and the page
// itself, over plain HTTP) on 127.0.0.1:5170. One instance, created by
// start-up and kept until exit; everything here runs on the main thread. The
// server reports whether it listens; what to show or do about it is the
// caller's.
//
// Text messages: "quit", "close" or "exit" anywhere end the process at once
// (exit code 0, no reply); "ping" anywhere is answered with {'Cmd':'pong'} to
// the sender; anything else goes to the command queue (CommandQueue), whose
// replies go back to their sender while it is the most recently connected
// page. Only that page leaving resets the session (with "keep lighting" off);
// other sockets come and go without touching it. Binary messages from the
// page are ignored.
//
// Limits, so that no client can make the program grow or run out of sockets:
// a text message (or frame) larger than kMaxMessageBytes closes its socket;
// the queue is bounded (CommandQueue); control words and "ping" never queue.
// At most kMaxConnections sockets stay open (the oldest go first, never the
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

#include <QList>
#include <QObject>
#include <QString>
#include <memory>

class QWebSocket;
class QWebSocketServer;
class QWebSocketCorsAuthenticator;
class QTimer;
class CommandQueue;
class PageListener;

class WebSocketServer : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxMessageBytes = 64 * 1024;
    static constexpr int kMaxConnections = 16;
    static constexpr int kIdleMs = 60 * 1000;
    static constexpr int kCloseGraceMs = 2000;
    static constexpr qint64 kMaxUnsentBytes = 1024 * 1024;

    explicit WebSocketServer(quint16 port, QObject *parent = nullptr);
    ~WebSocketServer() override;
    static WebSocketServer *instance();

    // Starts listening on 127.0.0.1 at the port and logs the outcome; false
    // when the port is taken by another program or cannot be opened.
    bool listen();
    bool isListening() const;

public slots:
    void on_SendData(uchar *data, int size);
    void on_SendData(uchar Color_R, uchar Color_G, uchar Color_B);

private slots:
    void onNewConnection();
    void processTextMessage(QString message);
    void onBinaryMessageReceived(QByteArray message);
    void socketDisconnected();
    void onOriginCheck(QWebSocketCorsAuthenticator *authenticator);

private:
    bool sendTo(QWebSocket *socket, const QString &text);
    void closeIdleSockets();
    void closeIdleSocket(QWebSocket *socket);
    void hearAnyBytes(QWebSocket *socket);
    void keepConnectionsBounded();
    void dropSocket(QWebSocket *socket);
    void upload(const QByteArray &message);
    void tellOtherPages(QWebSocket *page);
    // Sends the lighting state to every page that follows it (once per turn
    // of the event loop, however many changes came).
    void pushState();

    QWebSocket *client = nullptr;
    quint16 port;
    QWebSocketServer *server = nullptr;
    CommandQueue *commands = nullptr;
    QTimer *pushTimer = nullptr;
    std::shared_ptr<FrameUploads> uploads; // holds lastUploadMs
    QList<QWebSocket *> sockets; // open ones, oldest first
    QTimer *idleTimer = nullptr;
    int idleMs = kIdleMs; // KYREX_WS_IDLE_MS for tests
    PageListener *listener = nullptr;
};
