/*
 * Shares one TCP port between a WebSocket server and a small static file responder.
 * onNewConnection gives each socket a read cap, a deadline and a cleanup handler, then onHeadBytes
 * peeks until the blank line arrives and picks the branch. An upgrade leaves with its input
 * unread; another request goes through answerPageRequest, which needs only head, port and root,
 * and then respond, which writes and closes. The pending property links these steps: while it is
 * true this code owns the socket and may abort or delete it.
 */
#include "web/PageListener.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QWebSocketServer>
#include <algorithm>
#include <memory>

namespace {

const QByteArray kEndOfHead = QByteArrayLiteral("\r\n\r\n");
// Kept on the socket itself, so the timer and disconnect lambdas can read it without reaching into
// the listener.
const char *kPendingProperty = "kyrexHeadPending";

// Fields may be partly filled when parsing stops early, so check valid before using them.
struct RequestHead {
    QByteArray method;
    QByteArray target;
    QList<QPair<QByteArray, QByteArray>> headers; // names lower-cased
    bool valid = false;

    QByteArray header(const QByteArray &name) const
    {
        // The first match wins and the name must be given in lower case. A missing header and an
        // empty one look the same here.
        for (const auto &h : headers)
            if (h.first == name)
                return h.second;
        return QByteArray();
    }
    int headerCount(const QByteArray &name) const
    {
        int n = 0;
        for (const auto &h : headers)
            n += h.first == name ? 1 : 0;
        return n;
    }
};

RequestHead parseHead(const QByteArray &head)
{
    RequestHead r;
    const QList<QByteArray> lines = head.split('\n');
    if (lines.isEmpty())
        return r;
    // Lines are split at LF and trimmed, which drops the CR. Exactly three parts are required, so
    // "GET /a b HTTP/1.1" gives four and is refused.
    const QList<QByteArray> requestLine = lines[0].trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1."))
        return r;
    r.method = requestLine[0];
    r.target = requestLine[1];
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty())
            continue;
        const int colon = line.indexOf(':');
        if (colon <= 0)
            return r;
        // Only the first colon divides the line: "Host: localhost:8080" becomes "host" and
        // "localhost:8080".
        r.headers.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
    }
    r.valid = true;
    return r;
}

const char *reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 421:
        return "Misdirected Request";
    case 431:
        return "Request Header Fields Too Large";
    default:
        return "Error";
    }
}

HttpResponse errorResponse(int status)
{
    HttpResponse r;
    r.status = status;
    r.contentType = "text/plain; charset=utf-8";
    r.body = QByteArray::number(status) + ' ' + reasonPhrase(status) + '\n';
    return r;
}

bool hostAllowed(const RequestHead &request, quint16 port)
{
    // header() would return just the first of two Host lines, so duplicates are refused by count,
    // as is a missing one.
    if (request.headerCount("host") != 1)
        return false;
    const QByteArray host = request.header("host");
    const QByteArray suffix = ':' + QByteArray::number(port);
    return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

// The file under `root` that the request target names, or empty when the
// target leaves the folder or is not a plain path.
QString resolveTarget(const QByteArray &target, const QString &root)
{
    // The query is cut before decoding, so an encoded %3F stays part of the file name.
    QByteArray path = target;
    const int query = path.indexOf('?');
    if (query >= 0)
        path.truncate(query);
    if (!path.startsWith('/'))
        return QString();
    // Decoding comes before the checks, so "%2e%2e" is seen as ".." and "%5c" as a backslash.
    const QString decoded = QUrl::fromPercentEncoding(path);
    if (decoded.contains(QChar('\0')) || decoded.contains('\\'))
        return QString();
    const QStringList segments = decoded.split('/');
    // Whole segments are compared, so "/a..b" passes. This must precede cleanPath, which would
    // fold "/a/../b" into "/b" and hide the step up.
    if (segments.contains(QStringLiteral("..")))
        return QString();
    QString relative = QDir::cleanPath(decoded);
    // cleanPath strips the trailing slash, hence the look at decoded as well: "/docs/" becomes
    // "/docs" and then "/docs/index.html", while a plain "/docs" is left as it is.
    if (relative.endsWith('/') || decoded.endsWith('/'))
        relative = QDir::cleanPath(relative + "/index.html");
    return root + relative;
}

} // namespace

QByteArray HttpResponse::toBytes() const
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    if (!contentType.isEmpty())
        out += "Content-Type: " + contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    if (status == 405)
        out += "Allow: GET, HEAD\r\n";
    out +=
        "X-Content-Type-Options: nosniff\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n";
    if (!headOnly)
        out += body;
    return out;
}

QByteArray contentTypeFor(const QString &fileName)
{
    static const QList<QPair<QString, QByteArray>> types = {
        {"html", "text/html; charset=utf-8"},
        {"htm", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"json", "application/json"},
        {"txt", "text/plain; charset=utf-8"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"ico", "image/x-icon"},
        {"webp", "image/webp"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},
        {"wasm", "application/wasm"},
        {"map", "application/json"},
    };
    // Only the text after the last dot counts, so "app.min.JS" is looked up as "js".
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    for (const auto &t : types)
        if (t.first == suffix)
            return t.second;
    return "application/octet-stream";
}

bool isWebSocketUpgrade(const QByteArray &head)
{
    const RequestHead request = parseHead(head);
    return request.valid && request.method == "GET" &&
           request.header("upgrade").toLower() == "websocket";
}

HttpResponse answerPageRequest(const QByteArray &head, quint16 port, const QString &root)
{
    const RequestHead request = parseHead(head);
    if (!request.valid)
        return errorResponse(400);
    // Checked first, so a foreign name learns nothing, not even which paths exist.
    if (!hostAllowed(request, port))
        return errorResponse(421);
    const bool headOnly = request.method == "HEAD";
    if (request.method != "GET" && !headOnly)
        return errorResponse(405);
    const QString path = resolveTarget(request.target, root);
    QFile file(path);
    HttpResponse response;
    // Opening comes last in the condition, so the else branch has an open file. Refused targets,
    // folders and missing files all give the same 404.
    if (path.isEmpty() || QFileInfo(path).isDir() || !file.open(QIODevice::ReadOnly)) {
        response = errorResponse(404);
    } else {
        response.contentType = contentTypeFor(path);
        response.body = file.readAll();
    }
    // Set after both branches, because assigning errorResponse replaces the whole response and
    // would lose the flag.
    response.headOnly = headOnly;
    return response;
}

PageListener::PageListener(QWebSocketServer *webSockets, QObject *parent)
    : QObject(parent), tcp(new QTcpServer(this)), webSockets(webSockets)
{
    connect(tcp, &QTcpServer::newConnection, this, &PageListener::onNewConnection);
}

bool PageListener::listen(const QHostAddress &address, quint16 port)
{
    return tcp->listen(address, port);
}

quint16 PageListener::serverPort() const
{
    return tcp->serverPort();
}

QString PageListener::errorString() const
{
    return tcp->errorString();
}

// A connection whose handshake failed is not waited for; its port may soon
// be another client's.
void PageListener::forgetClosedHandovers()
{
    handedOver.erase(std::remove_if(handedOver.begin(), handedOver.end(),
                                    [](const QPointer<QTcpSocket> &socket) {
                                        return !socket ||
                                               socket->state() != QAbstractSocket::ConnectedState;
                                    }),
                     handedOver.end());
}

QTcpSocket *PageListener::takeHandedOver(quint16 peerPort)
{
    // Must run before the loop, which dereferences every entry: sockets deleted elsewhere have
    // become null.
    forgetClosedHandovers();
    for (int i = 0; i < handedOver.size(); ++i) {
        if (handedOver[i]->peerPort() == peerPort)
            return handedOver.takeAt(i);
    }
    return nullptr;
}

void PageListener::onNewConnection()
{
    while (QTcpSocket *socket = tcp->nextPendingConnection()) {
        socket->setProperty(kPendingProperty, true);
        // Bounds what one client can make us buffer before its head is read.
        socket->setReadBufferSize(kMaxHeadBytes + 1);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onHeadBytes(socket); });
        // The context is the socket, not the listener, so respond can drop the listener's handlers
        // and keep this cleanup.
        connect(socket, &QTcpSocket::disconnected, socket, [socket] {
            if (socket->property(kPendingProperty).toBool())
                socket->deleteLater();
        });
        // Counts from acceptance and is not stopped by an answer, so it also limits a reply that
        // is still being sent.
        QTimer::singleShot(kHeadTimeoutMs, socket, [socket] {
            if (socket->property(kPendingProperty).toBool())
                socket->abort();
        });
        // Bytes that came before readyRead was connected may bring no further signal.
        if (socket->bytesAvailable() > 0)
            onHeadBytes(socket);
    }
}

void PageListener::onHeadBytes(QTcpSocket *socket)
{
    if (!socket->property(kPendingProperty).toBool())
        return;
    // One byte over the limit tells a full head from an oversized one: without a blank line, 16384
    // bytes still wait, 16385 get a 431.
    const QByteArray peeked = socket->peek(kMaxHeadBytes + 1);
    const int end = peeked.indexOf(kEndOfHead);
    if (end < 0) {
        if (peeked.size() > kMaxHeadBytes)
            respond(socket, errorResponse(431));
        return;
    }
    const QByteArray head = peeked.left(end);
    if (isWebSocketUpgrade(head)) {
        // Hand the socket over with every byte still unread: the WebSocket
        // server reads the handshake itself, and frames may follow it.
        socket->setProperty(kPendingProperty, false);
        socket->disconnect(this);
        // Removes the cleanup handler, leaving the socket's release to its new owner. The timer
        // still fires but finds the property false.
        socket->disconnect(socket);
        socket->setReadBufferSize(0);
        forgetClosedHandovers();
        // Recorded before the call, so takeHandedOver can find the entry once the WebSocket server
        // announces the connection.
        handedOver.append(socket);
        webSockets->handleConnection(socket);
        return;
    }
    respond(socket, answerPageRequest(head, tcp->serverPort(), pageRoot));
}

void PageListener::respond(QTcpSocket *socket, const HttpResponse &response)
{
    // Stays "pending" so the disconnect handler frees it; nothing more is parsed.
    socket->disconnect(this);
    socket->write(response.toBytes());
    const QByteArray peeked = socket->peek(kMaxHeadBytes + 1);
    // True when the blank line ends the input: a 100-byte head gives 100 + 4 == 104. For an
    // oversized head indexOf is -1, so 3 is compared with 16385 and the draining path follows.
    if (peeked.indexOf(kEndOfHead) + kEndOfHead.size() == peeked.size()) {
        socket->disconnectFromHost();
        return;
    }
    // The client sent more than a head (a body, or a head too large to read).
    // Closing with unread input would reset the connection and could destroy
    // the answer on its way, so swallow the rest for a short while first.
    socket->setReadBufferSize(0);
    // Shared because connect copies the lambda; the direct call and the later signals must add to
    // one total.
    auto discarded = std::make_shared<qint64>(0);
    auto drain = [socket, discarded] {
        *discarded += socket->readAll().size();
        if (*discarded > kMaxDrainBytes)
            socket->abort();
    };
    connect(socket, &QTcpSocket::readyRead, this, drain);
    // Takes what is already buffered, for which no new readyRead may come.
    drain();
    QTimer::singleShot(kDrainMs, socket, [socket] {
        socket->readAll();
        socket->disconnectFromHost();
    });
}
