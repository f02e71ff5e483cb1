// The listener in front of the WebSocket server: page files over HTTP with the
// Host rule, and WebSocket upgrades handed over untouched on the same port.
#include "web/PageListener.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>
#include <gtest/gtest.h>

namespace {

// A Qt resource path: the pages these tests ask for are compiled into the test executable, so no
// file on disk and no working directory matters.
const QString kRoot = QStringLiteral(":/testpage");
// Only handed to answerPageRequest as the port a Host header must name; nothing listens on it. The
// live tests below use a port chosen by the system instead.
constexpr quint16 kPort = 5170;

// Builds a request head as it looks once the blank line that ends it has been cut off: the last
// header has no line break. A case can therefore append "\r\nHost: ..." to get a second Host
// header. An empty host leaves the header out altogether.
QByteArray head(const QByteArray &requestLine, const QByteArray &host = "127.0.0.1:5170")
{
    QByteArray h = requestLine + "\r\n";
    if (!host.isEmpty())
        h += "Host: " + host + "\r\n";
    return h + "Accept: */*";
}

// Besides the answers, the table fixes the order of the checks. The Host comes first: POST with a
// foreign name gives 421, not 405, and a missing page gives 421, not 404. Percent escapes are
// decoded before the path is judged, so "%2F" works as a slash, while "%2e%2e" is refused like a
// plain "..". A query such as "?v=3" plays no part in finding the file.
TEST(PageRequests, ServesFilesOnlyToTheLocalHostNames)
{
    struct Case {
        QByteArray head;
        int status;
        QByteArray contentType;
        // Compared as a prefix only; error bodies begin with their status number.
        QByteArray bodyStart;
    } cases[] = {
        {head("GET / HTTP/1.1"), 200, "text/html; charset=utf-8", "<!doctype html>"},
        {head("GET /index.html?v=3 HTTP/1.1"), 200, "text/html; charset=utf-8", "<!doctype"},
        {head("GET /style.css HTTP/1.1", "localhost:5170"), 200, "text/css; charset=utf-8", "body"},
        {head("GET /sub/app.js HTTP/1.0"), 200, "text/javascript; charset=utf-8", "export"},
        {head("GET /sub%2Fapp.js HTTP/1.1"), 200, "text/javascript; charset=utf-8", "export"},
        {head("GET /missing.html HTTP/1.1"), 404, "text/plain; charset=utf-8", "404"},
        {head("GET /sub HTTP/1.1"), 404, "text/plain; charset=utf-8", "404"},
        {head("GET /../testpage/index.html HTTP/1.1"), 404, "text/plain; charset=utf-8", "404"},
        {head("GET /sub/%2e%2e/index.html HTTP/1.1"), 404, "text/plain; charset=utf-8", "404"},
        {head("GET http://127.0.0.1:5170/ HTTP/1.1"), 404, "text/plain; charset=utf-8", "404"},
        {head("POST / HTTP/1.1"), 405, "text/plain; charset=utf-8", "405"},
        {head("DELETE /style.css HTTP/1.1"), 405, "text/plain; charset=utf-8", "405"},
        // A foreign name (DNS rebinding) learns nothing, not even 404 versus 200.
        {head("GET / HTTP/1.1", "evil.example:5170"), 421, "text/plain; charset=utf-8", "421"},
        {head("GET /missing HTTP/1.1", "evil.example"), 421, "text/plain; charset=utf-8", "421"},
        {head("GET / HTTP/1.1", "127.0.0.1:5171"), 421, "text/plain; charset=utf-8", "421"},
        {head("GET / HTTP/1.1", "127.0.0.1"), 421, "text/plain; charset=utf-8", "421"},
        {head("POST / HTTP/1.1", "evil.example:5170"), 421, "text/plain; charset=utf-8", "421"},
        {head("GET / HTTP/1.1", ""), 421, "text/plain; charset=utf-8", "421"},
        {head("GET / HTTP/1.1") + "\r\nHost: evil.example:5170", 421, "text/plain; charset=utf-8",
         "421"},
        {"garbage", 400, "text/plain; charset=utf-8", "400"},
    };
    for (const Case &c : cases) {
        const HttpResponse r = answerPageRequest(c.head, kPort, kRoot);
        EXPECT_EQ(r.status, c.status) << c.head.constData();
        EXPECT_EQ(r.contentType, c.contentType) << c.head.constData();
        EXPECT_TRUE(r.body.startsWith(c.bodyStart)) << c.head.constData();
    }
}

// HEAD must announce the length GET would send: style.css is "body { color: red; }" plus a line
// feed, 20 + 1 = 21 bytes. That the bytes end with the blank line shows that no body follows it.
TEST(PageRequests, HeadAnswersWithoutBody)
{
    const HttpResponse r = answerPageRequest(head("HEAD /style.css HTTP/1.1"), kPort, kRoot);
    const QByteArray bytes = r.toBytes();
    EXPECT_TRUE(bytes.startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(bytes.contains("Content-Length: 21\r\n"));
    EXPECT_TRUE(bytes.endsWith("\r\n\r\n"));
}

// The header's value is compared without regard to case, and its presence alone is not enough:
// another protocol (h2c) or a method other than GET leaves the request an ordinary one.
TEST(PageRequests, RecognisesUpgrades)
{
    EXPECT_TRUE(isWebSocketUpgrade("GET / HTTP/1.1\r\nHost: x\r\nUpgrade: WebSocket"));
    EXPECT_FALSE(isWebSocketUpgrade("GET / HTTP/1.1\r\nHost: x\r\nUpgrade: h2c"));
    EXPECT_FALSE(isWebSocketUpgrade("POST / HTTP/1.1\r\nUpgrade: websocket"));
}

// Runs a real listener and WebSocket server on the loopback interface, so that the hand-over
// between them is exercised through sockets.
class LivePageListener : public ::testing::Test
{
protected:
    void SetUp() override
    {
        webSockets = new QWebSocketServer("test", QWebSocketServer::NonSecureMode);
        listener = new PageListener(webSockets);
        listener->setPageRoot(kRoot);
        // Port 0 lets the system pick a free port, so parallel runs do not collide. The number is
        // known only after listen, and requests must carry it in their Host header.
        ASSERT_TRUE(listener->listen(QHostAddress::LocalHost, 0));
        port = listener->serverPort();
        QObject::connect(webSockets, &QWebSocketServer::newConnection, [this] {
            QWebSocket *s = webSockets->nextPendingConnection();
            // The socket is also the context object of the connection, so the lambda cannot run
            // once the socket is gone. The sockets are children of the server and are deleted with
            // it.
            QObject::connect(s, &QWebSocket::textMessageReceived, s,
                             [s](const QString &t) { s->sendTextMessage("echo:" + t); });
        });
    }
    void TearDown() override
    {
        // The listener was given a pointer to the server, so it goes first.
        delete listener;
        delete webSockets;
    }

    // The server lives on this thread too, so wait by running the event loop.
    QByteArray exchange(const QByteArray &request)
    {
        // Sends one request and returns all that came back. The request may be written before the
        // connection stands, as QTcpSocket buffers it until then.
        QTcpSocket socket;
        QByteArray answer;
        QObject::connect(&socket, &QTcpSocket::readyRead, [&] { answer += socket.readAll(); });
        socket.connectToHost(QHostAddress::LocalHost, port);
        socket.write(request);
        // The end of the answer is recognised by the server closing the connection. If it stays
        // open, the wait gives up after 3 s and the caller gets what has arrived so far.
        QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 3000);
        return answer + socket.readAll();
    }

    QWebSocketServer *webSockets = nullptr;
    PageListener *listener = nullptr;
    quint16 port = 0;
};

TEST_F(LivePageListener, UpgradeAndPageShareThePort)
{
    QWebSocket client;
    // Set up before the connection is opened, so that the echo cannot arrive unrecorded.
    QSignalSpy received(&client, &QWebSocket::textMessageReceived);
    client.open(QUrl(QString("ws://127.0.0.1:%1/").arg(port)));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return client.state() == QAbstractSocket::ConnectedState; }, 3000));
    client.sendTextMessage("hello");
    ASSERT_TRUE(received.wait(3000));
    EXPECT_EQ(received.at(0).at(0).toString(), "echo:hello");

    const QByteArray host = "127.0.0.1:" + QByteArray::number(port);
    const QByteArray page = exchange("GET /style.css HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    EXPECT_TRUE(page.startsWith("HTTP/1.1 200 OK\r\n")) << page.constData();
    EXPECT_TRUE(page.endsWith("body { color: red; }\n"));
    // The port is the right one here, so only the name can be the reason for the refusal.
    const QByteArray foreign =
        exchange("GET / HTTP/1.1\r\nHost: evil:" + QByteArray::number(port) + "\r\n\r\n");
    EXPECT_TRUE(foreign.startsWith("HTTP/1.1 421 ")) << foreign.constData();
    EXPECT_FALSE(foreign.contains("<!doctype"));
}

TEST_F(LivePageListener, OversizedHeadIsRefused)
{
    // The head is never finished with a blank line, so the listener has to answer on size alone
    // instead of waiting for the end. It also has no Host header, yet the expected answer is 431
    // and not 421.
    QByteArray request = "GET / HTTP/1.1\r\nX-Fill: ";
    request += QByteArray(PageListener::kMaxHeadBytes + 100, 'a');
    const QByteArray answer = exchange(request);
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 431 ")) << answer.left(80).constData();
}

} // namespace
