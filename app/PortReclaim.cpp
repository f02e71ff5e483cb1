#include "app/PortReclaim.h"

#include "app/PortOwners.h"
#include "app/NoticeDialog.h"
#include "base/Settings.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QThread>
#include <algorithm>

static constexpr int kAttempts = 20;
static constexpr int kAttemptPauseMs = 300;
static constexpr int kAfterEndPauseMs = 100;

static QStringList splitFields(const QString &line)
{
    return line.trimmed().split(' ', Qt::SkipEmptyParts);
}

SocketLine parseNetstatLine(const QString &line)
{
    SocketLine s;
    const QStringList fields = splitFields(line);
    s.fieldCount = fields.size();
    s.synSent = line.contains("SYN_SENT");
    s.listening = fields.contains("LISTENING");
    if (fields.size() >= 2)
        s.localAddress = fields[1];
    if (!fields.isEmpty())
        s.identifier = fields.last();
    return s;
}

SocketLine parseProcNetLine(const QString &line)
{
    SocketLine s;
    const QStringList fields = splitFields(line);
    s.fieldCount = fields.size();
    if (fields.size() < 10)
        return s;
    s.synSent = fields[3] == "02";
    s.listening = fields[3] == "0A";
    const QStringList local = fields[1].split(':');
    bool ok = false;
    const uint port = local.size() == 2 ? local[1].toUInt(&ok, 16) : 0;
    if (ok && port <= 0xFFFF)
        s.localAddress = local[0] + ":" + QString::number(port);
    s.identifier = fields[9];
    return s;
}

// The address part of "<address>:<port>".
static QString addressOf(const QString &localAddress)
{
    return localAddress.left(localAddress.lastIndexOf(':'));
}

static bool isWildcard(const QString &address)
{
    static const QRegularExpression anyAddress("^(0+|0\\.0\\.0\\.0|\\[::\\])$");
    return anyAddress.match(address).hasMatch();
}

// The addresses of the listeners on the port in a listing.
static QStringList listenerAddresses(const QStringList &lines, const PortOwners &owners,
                                     quint16 port)
{
    QStringList addresses;
    for (const QString &line : lines) {
        const SocketLine s = owners.parseLine(line);
        if (s.listening && s.localAddress.endsWith(":" + QString::number(port)))
            addresses << addressOf(s.localAddress);
    }
    return addresses;
}

// The identifier of a line that names an owner of `port`, or 0: a listener,
// or a connection whose local end is a listener's (an accepted one). A client
// that bound its own end to the port on another address is left alone.
static qint64 ownerIdentifier(const SocketLine &s, quint16 port, const QStringList &listeners)
{
    if (s.synSent || s.fieldCount < 5)
        return 0;
    if (!s.localAddress.endsWith(":" + QString::number(port)))
        return 0;
    if (!s.listening) {
        const QString address = addressOf(s.localAddress);
        const bool accepted = std::any_of(listeners.begin(), listeners.end(),
                                          [&](const QString &listener) {
                                              return listener == address || isWildcard(listener);
                                          });
        if (!accepted)
            return 0;
    }
    bool ok = false;
    const qint64 id = s.identifier.toLongLong(&ok, 10);
    return ok && id > 0 ? id : 0;
}

static void logEndFailure(qint64 pid, const QString &line, const QString &output)
{
    writeLog(QString::asprintf("杀死进程失败 fail Pid: %llx  : RunText:%s \r\n %s Err_Log",
                               static_cast<unsigned long long>(pid), line.toUtf8().constData(),
                               output.toUtf8().constData()));
}

bool freePortOnce(quint16 port, PortOwners &owners, const std::function<void(int)> &sleepMs)
{
    const QString text = owners.listSockets(port).trimmed();
    if (text.isEmpty())
        return true;
    const qint64 self = QCoreApplication::applicationPid();
    const QStringList lines = text.split('\n');
    const QStringList listeners = listenerAddresses(lines, owners, port);
    for (const QString &line : lines) {
        const qint64 id = ownerIdentifier(owners.parseLine(line), port, listeners);
        if (id == 0)
            continue;
        QList<qint64> pids = owners.processesOf(id);
        if (pids.removeAll(self) > 0 && pids.isEmpty())
            continue; // a socket of our own is ours to keep
        if (pids.isEmpty()) {
            logEndFailure(0, line, QString("no process holds socket %1").arg(id));
            return false;
        }
        for (const qint64 pid : pids) {
            const EndResult r = owners.endProcess(pid);
            sleepMs(kAfterEndPauseMs);
            if (!r.ended) {
                logEndFailure(pid, line, r.output);
                return false;
            }
        }
        writeLog("杀死进程成功 Succeed : " + line);
    }
    return true;
}

void reclaimPort(quint16 port, PortOwners &owners, const std::function<void(int)> &sleepMs)
{
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const bool freed = freePortOnce(port, owners, sleepMs);
        sleepMs(kAttemptPauseMs);
        if (freed)
            return;
    }
    const QString text =
        QString::asprintf(" 插件启动成功 端口:%d建立失败! 被其他应用占用,无法启动", int(port));
    // The notice speaks the user's language; the log line stays as it is.
    const QString shown = QCoreApplication::translate(
        "Notice", " 插件启动成功 端口:%1建立失败! 被其他应用占用,无法启动");
    NoticeDialog::showNotice(shown.arg(port));
    writeLog(text);
    // Before the event loop runs (start-up) an exit request would be lost and
    // would only make every modal box of the rest of start-up return at once;
    // start-up goes on and the server's own listening result decides.
    if (QThread::currentThread()->loopLevel() > 0)
        QCoreApplication::exit(0);
}

void reclaimPort(quint16 port)
{
    const std::unique_ptr<PortOwners> owners = createPlatformPortOwners();
    reclaimPort(port, *owners, [](int ms) { QThread::msleep(ms); });
}
