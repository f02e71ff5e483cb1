#include "app/LinkSchemeHandler.h"

#include "app/ModalBox.h"
#include "app/SchemeRegistration.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QThread>
#include <QTimer>

LinkSchemeHandler::LinkSchemeHandler(QObject *parent)
    : LinkSchemeHandler(QCoreApplication::arguments(), QCoreApplication::applicationDirPath(),
                        parent)
{
}

LinkSchemeHandler::LinkSchemeHandler(const QStringList &arguments, const QString &fileFolder,
                                     QObject *parent)
    : QObject(parent),
      m_serverName(QStringLiteral("LocalServer-%1").arg(QCoreApplication::applicationName())),
      m_fileFolder(fileFolder)
{
    startLocalServer(arguments);
    handleArguments(arguments);
}

bool LinkSchemeHandler::registerUrlScheme(const QString &scheme, const QString &name)
{
    registerSchemeForUser(scheme, name, QCoreApplication::applicationFilePath());
    return true;
}

bool LinkSchemeHandler::isListening() const
{
    return m_server && m_server->isListening();
}

QString LinkSchemeHandler::firstUrlArgument(const QStringList &arguments)
{
    for (const QString &arg : arguments)
        if (arg.contains("://") && !arg.startsWith('-'))
            return arg;
    return QString();
}

bool LinkSchemeHandler::listen()
{
    // No access options: with them Qt binds elsewhere and renames the socket
    // over an existing one, so a second copy would never see the first. The
    // runtime directory (mode 0700) keeps other accounts out on Linux; a
    // pipe's default security lets only its owner write to it on Windows.
    return m_server->listen(localServerAddress(m_serverName));
}

void LinkSchemeHandler::startLocalServer(const QStringList &arguments)
{
    m_server = new QLocalServer(this);
    connect(m_server, &QLocalServer::newConnection, this, &LinkSchemeHandler::onNewConnection);
    if (listen()) {
        qDebug().noquote() << "Local server started. Name:" << m_serverName;
        return;
    }
    qDebug().noquote() << "Another instance is running. Sending URL and exiting...";
    forwardToRunningCopy(arguments);
}

static void showAlreadyRunning()
{
    QMessageBox box(QMessageBox::NoIcon, "Another instance is already running. Opening there...",
                    "Already Running", QMessageBox::Ok);
    execModalBox(box);
}

// Ends the event loop with code 0: at once when it runs, otherwise as soon as
// start-up enters it (an exit request before that would be lost).
static void leaveEventLoop()
{
    if (QThread::currentThread()->loopLevel() > 0)
        QCoreApplication::exit(0);
    else
        QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
}

void LinkSchemeHandler::forwardToRunningCopy(const QStringList &arguments)
{
    QLocalSocket socket;
    socket.connectToServer(localServerAddress(m_serverName), QIODevice::ReadWrite);
    if (socket.waitForConnected(500)) {
        const QString url = firstUrlArgument(arguments);
        if (!url.isEmpty()) {
            socket.write(url.toUtf8());
            socket.flush();
        }
        socket.disconnectFromServer();
        if (socket.state() != QLocalSocket::UnconnectedState)
            socket.waitForDisconnected(500);
    } else {
        // Nobody answers: the socket file is left over from a copy that did
        // not end cleanly. Take the name over instead of refusing to start.
        QLocalServer::removeServer(localServerAddress(m_serverName));
        if (listen()) {
            qDebug().noquote() << "Local server started. Name:" << m_serverName;
            return;
        }
    }
    showAlreadyRunning();
    leaveEventLoop();
}

QString LinkSchemeHandler::urlArgument(const QStringList &arguments)
{
    for (const QString &arg : arguments) {
        if (!arg.contains("://") || arg.startsWith('-'))
            continue;
        if (QUrl(arg, QUrl::TolerantMode).isValid())
            return arg;
    }
    return QString();
}

QString LinkSchemeHandler::forwardedUrl(QByteArray bytes)
{
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    const QString text = QString::fromUtf8(bytes);
    return QUrl(text, QUrl::TolerantMode).isValid() ? text : QString();
}

void LinkSchemeHandler::handleArguments(const QStringList &arguments)
{
    const QString arg = urlArgument(arguments);
    if (arg.isEmpty())
        return;
    writeUrlRecord(m_fileFolder + "/log.tet", arg);
    emit urlReceived(QUrl(arg, QUrl::TolerantMode));
}

void LinkSchemeHandler::onNewConnection()
{
    QLocalSocket *socket = m_server->nextPendingConnection();
    if (!socket)
        return;
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readForwardedUrl(socket); });
}

void LinkSchemeHandler::readForwardedUrl(QLocalSocket *socket)
{
    const QString text = forwardedUrl(socket->readAll());
    if (!text.isEmpty()) {
        emit urlReceived(QUrl(text, QUrl::TolerantMode));
        writeUrlRecord(m_fileFolder + "/log.txt", text);
    }
    socket->close();
    socket->deleteLater();
}

void writeUrlRecord(const QString &path, const QString &text)
{
    // Truncated: a shorter URL must not leave the tail of an older one behind.
    QFile file(path);
    if (file.open(QIODevice::ReadWrite | QIODevice::Truncate))
        file.write(text.toLatin1());
}
