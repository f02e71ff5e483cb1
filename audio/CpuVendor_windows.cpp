#include "audio/CpuVendor.h"

#include <QProcess>
#include <QString>
#include <QStringList>

namespace {

// Runs the command line and returns its output without the header word (the
// command's last word), line breaks and surrounding blanks.
QString runCommand(const QString &commandLine)
{
    QProcess process;
    process.start(commandLine, QIODevice::ReadWrite);
    process.waitForFinished(-1);
    const QByteArray raw = process.readAllStandardOutput();
    QString text = QString::fromLocal8Bit(raw.constData());
    const QStringList words = commandLine.split(' ');
    text.remove(words.last(), Qt::CaseInsensitive);
    text.remove('\r');
    text.remove('\n');
    process.close();
    return text.trimmed();
}

} // namespace

bool processorNameMentionsAmd()
{
    return runCommand("wmic cpu get Name").contains("AMD");
}
