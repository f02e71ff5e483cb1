#pragma once

// Registers the program's URL scheme for the current user and carries URLs
// between copies of the program.
//
// Construction listens on the local server "LocalServer-<application name>"
// (a socket in the user's runtime directory on Linux, a named pipe on Windows,
// reachable by this user only). When another copy already listens there, this
// copy sends it its first URL argument (UTF-8, no framing), shows "Already
// Running" and ends the event loop with code 0 (at once, or as soon as start-up
// enters it). Then
// the first argument that contains "://", does not start with "-" and parses
// as a URL is written to "log.tet" and emitted as urlReceived; a URL received
// over the local server is emitted and written to "log.txt". Both files lie in
// the executable's folder and hold the latest URL only (Latin-1). Main thread.
//
// KYREX_AUTOCLOSE_BOXES=<ms> closes the "Already Running" box after that many
// milliseconds, for runs without a person.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

class QLocalServer;
class QLocalSocket;

class LinkSchemeHandler : public QObject
{
    Q_OBJECT
public:
    // With the program's arguments; the files go beside the executable.
    explicit LinkSchemeHandler(QObject *parent = nullptr);
    // With explicit arguments and file folder.
    LinkSchemeHandler(const QStringList &arguments, const QString &fileFolder,
                      QObject *parent = nullptr);

    // Always true: a registration that cannot be written is not reported.
    bool registerUrlScheme(const QString &scheme, const QString &name);

    void handleArguments(const QStringList &arguments);
    bool isListening() const;
    QString serverName() const { return m_serverName; }

    // The first argument that may carry a URL: contains "://", no leading "-".
    static QString firstUrlArgument(const QStringList &arguments);
    // The argument handleArguments records: the first that may carry a URL
    // and parses as one; empty when none does.
    static QString urlArgument(const QStringList &arguments);
    // The URL text another copy sent (UTF-8 up to the first NUL byte); empty
    // when it does not parse as a URL.
    static QString forwardedUrl(QByteArray bytes);

signals:
    void urlReceived(const QUrl &url);

public slots:
    void onNewConnection();

private:
    void startLocalServer(const QStringList &arguments);
    bool listen();
    void forwardToRunningCopy(const QStringList &arguments);
    void readForwardedUrl(QLocalSocket *socket);

    QLocalServer *m_server = nullptr;
    QString m_serverName;
    QString m_fileFolder;
};

// Replaces the file's content with `text` in Latin-1; nothing when it cannot
// be opened.
void writeUrlRecord(const QString &path, const QString &text);
