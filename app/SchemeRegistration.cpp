/*
 * Makes the program the user's handler for a URL scheme, mostly with functions that turn strings
 * into strings. The registry values are only computed here; the freedesktop side is also written
 * to disk. registerSchemeFreedesktop joins the pieces: it writes the desktop entry, then reads
 * mimeapps.list, passes its text through withDefaultHandler and writes it back. Each text placed
 * in a desktop entry must first go through plainValue or desktopExecArgument, except the scheme,
 * which goes in as it is.
 */
#include "app/SchemeRegistration.h"

#include "base/AppInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>

QList<RegistryValue> schemeRegistryValues(const QString &scheme, const QString &name,
                                          const QString &exePath)
{
    // The scheme is already in the registry path that the caller opens, and the keys below are
    // relative to it.
    Q_UNUSED(scheme);
    QString exe = exePath;
    exe.replace('/', '\\');
    // For C:/My App/a.exe the command becomes "C:\My App\a.exe" "%1". The quotes keep a path with
    // spaces in one piece, and Windows puts the URL in place of %1.
    return {
        {".", "URL:" + name + " Protocol"},
        {"URL Protocol", ""},
        {"DefaultIcon/.", exe + ",0"},
        {"shell/open/command/.", "\"" + exe + "\" \"%1\""},
    };
}

// Escapes of a key file's string values; they are undone before the Exec
// line is split into arguments.
static QString keyFileEscaped(const QString &text)
{
    QString out;
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// A value that must stay one line and carries no field codes.
static QString plainValue(const QString &text)
{
    QString out = text;
    // A line break in a name would otherwise reach the launcher as part of the value; after this
    // loop only backslashes are left for keyFileEscaped to double.
    for (QChar &c : out)
        if (c.unicode() < 0x20)
            c = ' ';
    return keyFileEscaped(out);
}

QString desktopExecArgument(const QString &arg)
{
    QString quoted = "\"";
    for (const QChar c : arg) {
        if (c == '%') {
            quoted += "%%"; // a literal percent sign, not a field code
            continue;
        }
        // These four characters stay special inside double quotes, so each gets a backslash here.
        // The key file escaping at the end then doubles that backslash: a$b leaves this function
        // as "a\\$b", and a single backslash leaves it as four.
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return keyFileEscaped(quoted);
}

QString schemeDesktopFileName(const QString &scheme)
{
    return AppInfo::kAppName + "-" + scheme + ".desktop";
}

QStringList schemeMimeTypes(const QString &scheme)
{
    QStringList types{"x-scheme-handler/" + scheme};
    // For zupc-Kyrex the list holds both x-scheme-handler/zupc-Kyrex and
    // x-scheme-handler/zupc-kyrex.
    if (scheme.toLower() != scheme)
        types << "x-scheme-handler/" + scheme.toLower();
    return types;
}

QString schemeDesktopEntry(const QString &scheme, const QString &name, const QString &exePath)
{
    // %u stands outside the quoted path because the launcher must expand it to the URL; inside
    // desktopExecArgument its percent sign would be doubled.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" +
           plainValue(name) +
           "\n"
           "Comment=" +
           plainValue("URL:" + name + " Protocol") +
           "\n"
           "Exec=" +
           desktopExecArgument(exePath) +
           " %u\n"
           "Terminal=false\n"
           "NoDisplay=true\n"
           "MimeType=" +
           schemeMimeTypes(scheme).join(';') + ";\n";
}

QString autostartDesktopEntry(const QString &appName, const QString &exePath)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" +
           plainValue(appName) +
           "\n"
           "Exec=" +
           desktopExecArgument(exePath) +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

// A file that is missing or cannot be opened counts as off. One that opens counts as on unless it
// holds one of the two lines below.
bool autostartEntryIsOn(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream in(&f);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false")
            return false;
    }
    return true;
}

// Trimmed, so that "type = x.desktop" is found as well; empty for a line without "=", which
// therefore matches no MIME type.
static QString keyOf(const QString &line)
{
    const int eq = line.indexOf('=');
    return eq < 0 ? QString() : line.left(eq).trimmed();
}

QString withDefaultHandler(const QString &mimeappsText, const QStringList &mimeTypes,
                           const QString &desktopFile)
{
    const QString section = "[Default Applications]";
    QStringList lines = mimeappsText.split('\n');
    // A final line break leaves an empty last element. It is dropped because the return adds the
    // break again; otherwise the file would grow by a blank line at each registration.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    int begin = -1;
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i].trimmed() == section)
            begin = i;
    if (begin < 0) {
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty())
            lines << QString();
        lines << section;
        begin = lines.size() - 1;
    }
    // One past the section's last line: the next heading or the end of the text.
    int end = begin + 1;
    while (end < lines.size() && !lines[end].trimmed().startsWith('['))
        ++end;
    for (const QString &type : mimeTypes) {
        const QString entry = type + "=" + desktopFile + ";";
        int found = -1;
        for (int i = begin + 1; i < end; ++i)
            if (keyOf(lines[i]) == type)
                found = i;
        if (found >= 0) {
            // The whole line is replaced, so other handlers listed for this type are dropped.
            lines[found] = entry;
            continue;
        }
        // After the section's last entry, before any blank lines that end it.
        int at = end;
        // With the heading at 0, one entry at 1, a blank line at 2 and the next heading at 3, at
        // goes from 3 to 2 and the new entry lands directly below the old one. end then becomes 4,
        // so the next type still searches the whole section.
        while (at > begin + 1 && lines[at - 1].trimmed().isEmpty())
            --at;
        lines.insert(at, entry);
        ++end;
    }
    return lines.join('\n') + "\n";
}

bool writeTextFile(const QString &path, const QString &text)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The result needs no check here: QSaveFile remembers a failed write, and commit() then
    // returns false and leaves the old file in place.
    file.write(text.toUtf8());
    return file.commit();
}

static QString readTextFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool registerSchemeFreedesktop(const QString &scheme, const QString &name, const QString &exePath,
                               const QString &dataHome, const QString &configHome)
{
    const QString desktopFile = schemeDesktopFileName(scheme);
    // Both results are stored before they are combined, so a failed desktop entry does not keep
    // mimeapps.list from being written.
    const bool entry = writeTextFile(dataHome + "/applications/" + desktopFile,
                                     schemeDesktopEntry(scheme, name, exePath));
    const QString mimeapps = configHome + "/mimeapps.list";
    const bool handler = writeTextFile(
        mimeapps, withDefaultHandler(readTextFile(mimeapps), schemeMimeTypes(scheme), desktopFile));
    return entry && handler;
}
