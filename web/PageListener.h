#pragma once

// The TCP listener in front of the WebSocket server. It reads the head of each
// request without consuming it: a WebSocket upgrade goes, bytes untouched, to
// QWebSocketServer::handleConnection; any other request is plain HTTP and is
// answered from the embedded page files (resource folder ":/page").
//
// Pages are served only to a Host of 127.0.0.1:<port> or localhost:<port>, so
// a foreign site whose name was pointed at 127.0.0.1 cannot read them. A head
// larger than kMaxHeadBytes, or not complete within kHeadTimeoutMs, ends the
// connection, so slow or endless heads hold neither memory nor a socket.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QTcpServer;
class QTcpSocket;
class QWebSocketServer;

struct HttpResponse {
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    bool headOnly = false; // HEAD: headers with the body's length, no body
    QByteArray toBytes() const;
};

// True for a GET whose Upgrade header names websocket (case-insensitive).
bool isWebSocketUpgrade(const QByteArray &head);
// The answer to a plain HTTP request head (request line and headers, without
// the blank line). `port` is the one the Host header must name; `root` is the
// resource folder the files come from.
HttpResponse answerPageRequest(const QByteArray &head, quint16 port,
                               const QString &root = QStringLiteral(":/page"));
QByteArray contentTypeFor(const QString &fileName);

class PageListener : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxHeadBytes = 16 * 1024;
    static constexpr int kHeadTimeoutMs = 5000;
    // After an answer to a request that brought more than its head: how long
    // and how much of the rest is read and dropped before the connection ends.
    static constexpr int kDrainMs = 500;
    static constexpr qint64 kMaxDrainBytes = 1024 * 1024;

    PageListener(QWebSocketServer *webSockets, QObject *parent = nullptr);

    bool listen(const QHostAddress &address, quint16 port);
    quint16 serverPort() const;
    QString errorString() const;
    void setPageRoot(const QString &root) { pageRoot = root; }

    // The connection handed to the WebSocket server whose peer is at this
    // (loopback) port, if it is still open; each is given out once. The
    // WebSocket does not tell its own connection, and what it reads there
    // is all a WebSocket client sends.
    QTcpSocket *takeHandedOver(quint16 peerPort);

private:
    void onNewConnection();
    void onHeadBytes(QTcpSocket *socket);
    void respond(QTcpSocket *socket, const HttpResponse &response);
    void forgetClosedHandovers();

    QTcpServer *tcp;
    QWebSocketServer *webSockets;
    QList<QPointer<QTcpSocket>> handedOver; // until the WebSocket server took them
    QString pageRoot = QStringLiteral(":/page");
};
