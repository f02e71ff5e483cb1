#include "app/PortReclaim.h"

#include "app/PortOwners.h"
#include "app/QMessgeDlg.h"
#include "app/Settings.h"

#include <QCoreApplication>
#include <QThread>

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
    const QStringList local = fields[1].split(':');
    bool ok = false;
    const uint port = local.size() == 2 ? local[1].toUInt(&ok, 16) : 0;
    if (ok && port <= 0xFFFF)
        s.localAddress = local[0] + ":" + QString::number(port);
    s.identifier = fields[9];
    return s;
}

// The identifier of a line that names an owner of `port`, or 0.
static qint64 ownerIdentifier(const SocketLine &s, quint16 port)
{
    if (s.synSent || s.fieldCount < 5)
        return 0;
    if (!s.localAddress.endsWith(":" + QString::number(port)))
        return 0;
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
    for (const QString &line : text.split('\n')) {
        const qint64 id = ownerIdentifier(owners.parseLine(line), port);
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
    QMessgeDlg::showNotice(shown.arg(port));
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
