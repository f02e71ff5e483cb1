// Sockets from /proc/net/tcp and tcp6 (local port, state, socket inode); the
// processes that hold an inode from the links in /proc/<pid>/fd; ending with
// SIGTERM, then SIGKILL when the process does not go.
#include "app/PortOwners.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/types.h>
#include <unistd.h>

namespace {

constexpr int kGraceMs = 2000;

QString readProcFile(const QString &path)
{
    QFile file(path);
    // /proc files report size 0; readAll reads them to the end anyway.
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
}

// Gone, or a zombie that only waits for its parent: it holds no sockets.
bool processGone(qint64 pid)
{
    const QString stat = readProcFile(QString("/proc/%1/stat").arg(pid));
    if (stat.isEmpty())
        return true;
    const int close = stat.lastIndexOf(')');
    const QChar state = close >= 0 && close + 2 < stat.size() ? stat[close + 2] : QChar();
    return state == 'Z' || state == 'X';
}

bool waitGone(qint64 pid, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!processGone(pid)) {
        if (clock.elapsed() > ms)
            return false;
        QThread::msleep(20);
    }
    return true;
}

class ProcPortOwners : public PortOwners
{
public:
    QString listSockets(quint16) override
    {
        return readProcFile("/proc/net/tcp") + "\n" + readProcFile("/proc/net/tcp6");
    }

    SocketLine parseLine(const QString &line) const override { return parseProcNetLine(line); }

    QList<qint64> processesOf(qint64 inode) override
    {
        const QByteArray wanted = "socket:[" + QByteArray::number(inode) + "]";
        QList<qint64> pids;
        const QStringList procs = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &name : procs) {
            bool ok = false;
            const qint64 pid = name.toLongLong(&ok);
            if (ok && holds(pid, wanted))
                pids << pid;
        }
        return pids;
    }

    EndResult endProcess(qint64 pid) override
    {
        // 0 and negative numbers name process groups, -1 every process.
        if (pid <= 0)
            return {false, QString("no process %1").arg(pid)};
        if (::kill(pid_t(pid), SIGTERM) != 0)
            return {false, QString::fromLocal8Bit(std::strerror(errno))};
        if (waitGone(pid, kGraceMs))
            return {true, QString()};
        if (::kill(pid_t(pid), SIGKILL) != 0 && errno != ESRCH)
            return {false, QString::fromLocal8Bit(std::strerror(errno))};
        if (waitGone(pid, kGraceMs))
            return {true, QString()};
        return {false, "the process did not end"};
    }

private:
    static bool holds(qint64 pid, const QByteArray &wanted)
    {
        const QString fdDir = QString("/proc/%1/fd").arg(pid);
        // Unreadable for processes of other users: those cannot be ended anyway.
        const QStringList fds = QDir(fdDir).entryList(QDir::System | QDir::NoDotAndDotDot);
        char target[64];
        for (const QString &fd : fds) {
            const QByteArray link = QFile::encodeName(fdDir + "/" + fd);
            const ssize_t n = ::readlink(link.constData(), target, sizeof target);
            if (n > 0 && QByteArray(target, int(n)) == wanted)
                return true;
        }
        return false;
    }
};

} // namespace

std::unique_ptr<PortOwners> createPlatformPortOwners()
{
    return std::make_unique<ProcPortOwners>();
}
