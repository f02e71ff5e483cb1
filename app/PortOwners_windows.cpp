// The system's own tools: "cmd.exe /c netstat -ano | findstr :<port>" lists
// the sockets (the filter only narrows the text; the decision is taken per
// line), "taskkill /PID <pid> /F" ends a process.
#include "app/PortOwners.h"

#include <QProcess>
#include <QThread>

namespace {

constexpr int kToolTimeoutMs = 30000;

class NetstatPortOwners : public PortOwners
{
public:
    QString listSockets(quint16 port) override
    {
        QProcess cmd;
        cmd.start("cmd.exe", {"/c", QString("netstat -ano | findstr :%1").arg(port)},
                  QIODevice::ReadWrite);
        // A shell that cannot start or says nothing leaves the port for free.
        if (!cmd.waitForStarted(kToolTimeoutMs))
            return QString();
        cmd.waitForFinished(kToolTimeoutMs);
        QByteArray out = cmd.readAllStandardOutput().trimmed();
        const int nul = out.indexOf('\0');
        if (nul >= 0)
            out.truncate(nul);
        return QString::fromUtf8(out);
    }

    SocketLine parseLine(const QString &line) const override { return parseNetstatLine(line); }

    QList<qint64> processesOf(qint64 pid) override { return {pid}; }

    EndResult endProcess(qint64 pid) override
    {
        QProcess taskkill;
        taskkill.start("taskkill", {"/PID", QString::number(pid), "/F"});
        taskkill.waitForFinished(kToolTimeoutMs);
        const QString output = QString::fromLocal8Bit(taskkill.readAllStandardOutput());
        const bool ended = taskkill.state() == QProcess::NotRunning &&
                           taskkill.exitStatus() == QProcess::NormalExit &&
                           taskkill.error() != QProcess::FailedToStart && taskkill.exitCode() == 0;
        return {ended, output};
    }
};

} // namespace

std::unique_ptr<PortOwners> createPlatformPortOwners()
{
    return std::make_unique<NetstatPortOwners>();
}
