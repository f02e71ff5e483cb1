#include "app/CommandLine.h"

#include "base/AppInfo.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFileInfo>

#include <cstdio>

namespace {

// Options QGuiApplication and its platform plugins take for themselves; they
// are no mistake of the user's, so they pass here and Qt reads them later.
const char *const kQtValueOptions[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
    "qwindowicon", "qwindowtitle", "style", "stylesheet", "session", "display",
    "geometry", "title", "name", "qmljsdebugger", "visual", "ncols", "cmap"};
const char *const kQtFlagOptions[] = {"reverse", "widgetcount", "nograb", "dograb", "sync",
                                      "testability"};

struct Options {
    QCommandLineOption help{{"h", "help"}, "Show this help and end."};
    QCommandLineOption version{{"v", "version"}, "Show the program's version and end."};
    QCommandLineOption demo{"demo",
                            "Light a simulated keyboard to the demo track, leaving your settings "
                            "alone; =<code> shows another keyboard model.",
                            "code"};
    QCommandLineOption enableAutostart{"enable-autostart",
                                       "Start the program with your session from now on, and end."};
    QCommandLineOption disableAutostart{"disable-autostart",
                                        "Stop starting the program with your session, and end."};
    QList<QCommandLineOption> shown() const
    {
        return {help, version, demo, enableAutostart, disableAutostart};
    }
};

void fillParser(QCommandLineParser &parser, const Options &options)
{
    // "-platform xcb" as Qt spells its options, and no bundling of letters.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions(options.shown());
    for (const char *name : kQtValueOptions) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), "value");
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char *name : kQtFlagOptions) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

void print(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

CommandLineVerdict readCommandLine(const QStringList &arguments)
{
    QStringList given = arguments.isEmpty() ? QStringList{AppInfo::kAppName} : arguments;
    // The demo's code is optional, which the parser's options cannot say:
    // a bare --demo is read as one with an empty code (the demo's default).
    for (QString &arg : given)
        if (arg == QLatin1String("--demo"))
            arg = QStringLiteral("--demo=");
    Options options;
    QCommandLineParser parser;
    fillParser(parser, options);
    CommandLineVerdict verdict;
    if (!parser.parse(given)) {
        verdict.action = CommandLineVerdict::Refuse;
        verdict.error = parser.errorText();
    } else if (parser.isSet(options.help)) {
        verdict.action = CommandLineVerdict::PrintHelp;
    } else if (parser.isSet(options.version)) {
        verdict.action = CommandLineVerdict::PrintVersion;
    }
    return verdict;
}

QString usageText(const QString &program)
{
    QString text = QString("Usage: %1 [options] [zupc-Kyrex://link]\n"
                           "Lights a USB RGB keyboard to the music the computer plays; set it up "
                           "at http://127.0.0.1:%2/\n\nOptions:\n")
                       .arg(program)
                       .arg(AppInfo::kServerPort);
    const Options options;
    for (const QCommandLineOption &option : options.shown()) {
        QStringList names;
        for (const QString &name : option.names())
            names << (name.size() == 1 ? "-" : "--") + name;
        QString left = names.join(", ");
        if (!option.valueName().isEmpty())
            left += "[=<" + option.valueName() + ">]";
        text += QString("  %1  %2\n").arg(left, -24).arg(option.description());
    }
    return text;
}

QString versionLine()
{
    return AppInfo::kAppName + " " + AppInfo::kVersion;
}

int answerCommandLine(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLineVerdict verdict = readCommandLine(arguments);
    const QString program =
        arguments.isEmpty() ? AppInfo::kAppName : QFileInfo(arguments.first()).fileName();
    switch (verdict.action) {
    case CommandLineVerdict::Run:
        return -1;
    case CommandLineVerdict::PrintHelp:
        print(stdout, usageText(program));
        return 0;
    case CommandLineVerdict::PrintVersion:
        print(stdout, versionLine() + "\n");
        return 0;
    case CommandLineVerdict::Refuse:
        print(stderr, program + ": " + verdict.error + "\n\n" + usageText(program));
        return 2;
    }
    return -1;
}
