#include "app/DemoMode.h"

#include "app/CommandLine.h"
#include "app/Desktop.h"
#include "app/Translations.h"
#include "audio/LoopbackBackend.h"
#include "base/DemoRun.h"
#include "base/Installed.h"
#include "base/Settings.h"
#include "effects/Effect.h"
#include "effects/LayoutFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>

const char *const kDefaultDemoModel = "0f00000000e7";

namespace {

// The simulated keyboard's ids: any will do, the model comes from its code.
constexpr const char *kDemoVid = "1a2c";
constexpr const char *kDemoPid = "9001";
// Columns across the whole keyboard rise and fall with the music: the
// liveliest picture of the effects every model offers.
constexpr int kGurglingStream = 172;
constexpr int kNoEffect = 180;

QString normalisedCode(const QString &given)
{
    QString code = given.trimmed().toLower();
    if (code.startsWith("0x"))
        code.remove(0, 2);
    return code;
}

// Where the profile could not be made, in words, when neither folder could.
QString g_profileTrouble;

// The user's data folder + "/demo"; when that cannot be written, a private
// temporary folder that goes with the process.
QString chooseProfileDir()
{
    const QString dir = dataDir() + "/demo";
    if (QDir().mkpath(dir) && QFileInfo(dir).isWritable())
        return dir;
    static std::unique_ptr<QTemporaryDir> temporary;
    temporary =
        std::make_unique<QTemporaryDir>(QDir::tempPath() + "/QZuMusicKyrexPlug-demo-XXXXXX");
    if (temporary->isValid())
        return temporary->path();
    g_profileTrouble = QString("neither %1 nor a temporary folder in %2 can be made or written")
                           .arg(dir, QDir::tempPath());
    return dir;
}

// The saved choices that start-up restores: the simulated keyboard as a page
// would have chosen it, and the effect in many colours.
bool writeDemoChoices(const QString &code, int effect)
{
    // Never the user's own data.ini.
    if (!isDemoRun())
        return false;
    QFile::remove(dataDir() + "/data.ini");
    auto settings = openDataSettings();
    if (!settings)
        return false;
    const QJsonObject data{
        {"ConnectType", "Cable"}, {"Pid", kDemoPid}, {"Uuid", "0x" + code}, {"Vid", kDemoVid}};
    const QJsonObject load{{"Cmd", "ChangeDevice"}, {"CmdId", 6}, {"Data", data}};
    settings->setValue("default/Load",
                       QString::fromUtf8(QJsonDocument(load).toJson(QJsonDocument::Compact)));
    settings->setValue("AudioParam/DefaultAudio", effect);
    settings->setValue("AudioParam/KeepLighting", true);
    settings->setValue("AudioParam/MColour", true);
    return saveSettings(*settings);
}

// The track when it can be played, else the generated signal, said once in
// the log. Returns what plays, in words.
QString chooseDemoAudio()
{
    const QString track = demoTrackPath();
    std::string reason;
    if (audioFileReadable(QFile::encodeName(track).toStdString(), &reason)) {
        useDemoAudio(QFile::encodeName(track).toStdString());
        return "the demo track " + track;
    }
    const QString why = QString::fromStdString(reason);
    writeLog("demo track " + track + " cannot be read (" + why +
             "): lighting from a generated signal");
    useDemoAudio(std::string());
    return "a generated signal (the demo track " + track + " cannot be read: " + why + ")";
}

} // namespace

DemoRequest readDemoRequest(const QStringList &arguments)
{
    DemoRequest request;
    for (const QString &arg : arguments.mid(1)) {
        if (arg == "--demo") {
            request = DemoRequest();
            request.wanted = true;
            request.code = kDefaultDemoModel;
        } else if (arg.startsWith("--demo=")) {
            request = DemoRequest();
            request.given = arg.mid(int(qstrlen("--demo=")));
            const QString code = normalisedCode(request.given);
            request.unknown = !demoModels().contains(code);
            request.wanted = !request.unknown;
            if (request.wanted)
                request.code = code;
        }
    }
    return request;
}

QStringList demoModels()
{
    static const QRegularExpression modelFile("^([0-9a-f]{12})\\.ini$");
    QStringList codes;
    for (const QString &name : QDir(":/Audion_Configs").entryList({"*.ini"}, QDir::Files)) {
        const QRegularExpressionMatch match = modelFile.match(name);
        if (match.hasMatch())
            codes << match.captured(1);
    }
    codes.sort();
    return codes;
}

int refuseDemoModel(const QString &given)
{
    printForUser(QString("--demo=%1: no keyboard model has this code. Known models:").arg(given));
    for (const QString &code : demoModels())
        printForUser("  " + code + (code == kDefaultDemoModel ? "  (the default of --demo)" : ""));
    return 2;
}

QString demoTrackPath()
{
    const QString chosen = qEnvironmentVariable("KYREX_DEMO_TRACK");
    if (!chosen.isEmpty())
        return chosen;
    const QString folder =
        runsInstalled() ? installedDataDir() : QCoreApplication::applicationDirPath();
    return folder + "/demo/demo-track.wav";
}

int demoEffect(const QString &code)
{
    const QList<int> offered = supportedEffectTypes(code);
    if (offered.contains(kGurglingStream) && canCreateEffect(kGurglingStream))
        return kGurglingStream;
    for (int type : offered)
        if (type != kNoEffect && canCreateEffect(quint16(type)))
            return type;
    return kNoEffect;
}

void startDemo(const QString &code)
{
    setDemoRun(code, chooseProfileDir());
    // The keyboard is simulated and always there, whatever the environment
    // says for tests.
    qputenv("KYREX_SIM_KEYBOARDS",
            QString("%1,%2,%3,cable").arg(code, kDemoVid, kDemoPid).toUtf8());
    qunsetenv("KYREX_SIM_CONTROL");
}

bool beginDemo(const QString &code)
{
    writeLog(versionLine());
    const int effect = demoEffect(code);
    if (!writeDemoChoices(code, effect)) {
        // Without its saved choices the demo would only sit dark.
        const QString why = g_profileTrouble.isEmpty()
                                ? QString("its settings cannot be written in %1").arg(dataDir())
                                : g_profileTrouble;
        printForUser(QString("demo: %1, so the demo cannot light its keyboard; make one of "
                             "them writable (or point TMPDIR at a folder that is) and start "
                             "it again")
                         .arg(why));
        writeLog("demo: " + why);
        return false;
    }
    const QString music = chooseDemoAudio();
    writeLog(QString("demo: model %1, effect %2, profile %3").arg(code).arg(effect).arg(dataDir()));
    printForUser(QString("demo: a simulated keyboard (model %1) lit by %2. Nothing is saved to "
                         "your settings; the demo keeps its own in %3. Settings page at %4")
                     .arg(code, music, dataDir(), pageAddress()));
    return true;
}
