#include "base/Settings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// Every test gets its own XDG_DATA_HOME, so data.ini and Log.txt start absent.
class SettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        qputenv("XDG_DATA_HOME", home.path().toUtf8());
    }
    QString iniPath() const { return dataDir() + "/data.ini"; }
    void writeIni(const QByteArray &text)
    {
        QDir().mkpath(dataDir());
        QFile f(iniPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    QByteArray readLog()
    {
        QFile f(dataDir() + "/Log.txt");
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QTemporaryDir home;
};

TEST_F(SettingsTest, DataDirIsUnderGenericDataLocation)
{
    EXPECT_EQ(dataDir(), home.path() + "/QZuMusicKyrexPlug");
}

TEST_F(SettingsTest, LogLinesHaveTheExactFormatAndAppend)
{
    const QDateTime before = QDateTime::currentDateTime();
    writeLog("abc");
    writeLog("");
    writeLog("two\r\nlines");
    const QByteArray log = readLog();
    // The folder did not exist: the first line must not be lost.
    const QRegularExpression stamp("   \\d{4} \\d{2} \\d{2} \\d{2}:\\d{2}:\\d{2}:\\d{3}\r\n");
    const QRegularExpression whole(
        "^abc" + stamp.pattern() + stamp.pattern() + "two\r\nlines" + stamp.pattern() + "$");
    EXPECT_TRUE(whole.match(QString::fromUtf8(log)).hasMatch()) << log.toStdString();
    const QDateTime logged = QDateTime::fromString(QString::fromUtf8(log.mid(6, 23)),
                                                   "yyyy MM dd hh:mm:ss:zzz");
    ASSERT_TRUE(logged.isValid());
    EXPECT_LE(qAbs(logged.msecsTo(before)), 5000);
}

TEST_F(SettingsTest, DeletedLogIsCreatedAgain)
{
    writeLog("first");
    QFile::remove(dataDir() + "/Log.txt");
    writeLog("second");
    EXPECT_TRUE(readLog().startsWith("second   "));
}

TEST_F(SettingsTest, OpenIniFileCreatesAnEmptyFileOnlyWhenTheFolderExists)
{
    EXPECT_EQ(openIniFile(""), nullptr);
    openDataSettings();
    EXPECT_FALSE(QFile::exists(iniPath())); // no folder yet: nothing is created
    QDir().mkpath(dataDir());
    EXPECT_NE(openDataSettings(), nullptr);
    EXPECT_TRUE(QFile::exists(iniPath()));
    EXPECT_EQ(QFileInfo(iniPath()).size(), 0);
}

// A settings file that cannot be written (here a file stands where its folder
// should be, which stops root too) is said once in the log until a write
// works again; every failed save is counted.
TEST_F(SettingsTest, FailingWriteIsLoggedOnce)
{
    QDir().mkpath(dataDir());
    const QString folder = dataDir() + "/settings";
    const QString path = folder + "/data.ini";
    {
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    const int failedBefore = failedSettingsSaves();
    for (int i = 0; i < 3; ++i) {
        auto settings = openIniFile(path);
        settings->setValue("default/Load", "x");
        EXPECT_FALSE(saveSettings(*settings));
    }
    EXPECT_EQ(failedSettingsSaves() - failedBefore, 3);
    EXPECT_EQ(readLog().count("设置写入失败: " + path.toUtf8()), 1);

    QFile::remove(folder);
    auto settings = openIniFile(path);
    settings->setValue("default/Load", "x");
    EXPECT_TRUE(saveSettings(*settings));
    EXPECT_EQ(failedSettingsSaves() - failedBefore, 3);
}

// A data.ini the program cannot use as it stands is moved aside once, with
// one log line, and the settings start from their defaults: a FIFO (which
// would block every reader), a folder, and a file too large to be ours.
TEST_F(SettingsTest, UnusableDataIniIsMovedAside)
{
    const QByteArray huge =
        "[AudioParam]\nDB=77\n[Junk]\n" + QByteArray(int(kMaxSettingsFileBytes), 'x') + "\n";
    struct Case {
        const char *name;
        std::function<void(const QString &)> make;
    };
    const Case cases[] = {
        {"FIFO", [](const QString &p) { ASSERT_EQ(mkfifo(QFile::encodeName(p), 0600), 0); }},
        {"folder", [](const QString &p) { ASSERT_TRUE(QDir().mkpath(p)); }},
        {"too large",
         [&huge](const QString &p) {
             QFile f(p);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write(huge);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dataDir()).removeRecursively();
        QDir().mkpath(dataDir());
        c.make(iniPath());
        EXPECT_EQ(readAudioParams().db, 30);
        EXPECT_TRUE(QFileInfo(iniPath()).isFile());
        const QStringList aside = QDir(dataDir()).entryList(
            {"data.ini.bad-*"}, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_TRUE(
            QRegularExpression("^data\\.ini\\.bad-\\d{8}-\\d{6}$").match(aside[0]).hasMatch())
            << aside[0].toStdString();
        EXPECT_TRUE(storeSetting("AudioParam/DB", 40));
        EXPECT_EQ(readAudioParams().db, 40);
        EXPECT_EQ(readLog().count("设置文件不可用 已移走: "), 1);
    }
}

TEST_F(SettingsTest, DataIniOfTheLargestSizeOfOursIsKept)
{
    QByteArray text = "[AudioParam]\nDB=77\n;";
    text += QByteArray(int(kMaxSettingsFileBytes) - text.size() - 1, 'x') + "\n";
    ASSERT_EQ(text.size(), kMaxSettingsFileBytes);
    writeIni(text);
    EXPECT_EQ(readAudioParams().db, 77);
    EXPECT_TRUE(readLog().isEmpty());
}

// A line that does not fit (here beyond the file size the process may write,
// as a full disk would stop it) is left out whole; the next that fits follows
// the last whole one.
TEST_F(SettingsTest, LogLineIsWrittenWholeOrNotAtAll)
{
    writeLog("first");
    const QByteArray before = readLog();
    rlimit original{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &original), 0);
    const auto previousHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = original;
    small.rlim_cur = rlim_t(before.size() + 10);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    writeLog("a line far longer than the ten bytes still allowed");
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &original), 0);
    signal(SIGXFSZ, previousHandler);
    EXPECT_EQ(readLog(), before);
    writeLog("last");
    EXPECT_TRUE(readLog().startsWith(before + "last   ")) << readLog().toStdString();
}

// Opening a FIFO for writing waits for a reader: a Log.txt that is one is
// not written to.
TEST_F(SettingsTest, LogThatIsNoRegularFileIsLeftAlone)
{
    QDir().mkpath(dataDir());
    const QString log = dataDir() + "/Log.txt";
    ASSERT_EQ(mkfifo(QFile::encodeName(log), 0600), 0);
    writeLog("not waited for");
    EXPECT_FALSE(QFileInfo(log).isFile());
}

TEST_F(SettingsTest, AudioParamDefaults)
{
    const AudioParams p = readAudioParams();
    EXPECT_TRUE(p.mixed);
    EXPECT_EQ(p.gain, 0.0);
    EXPECT_EQ(p.smooth, 0.0);
    EXPECT_EQ(p.red, 255);
    EXPECT_EQ(p.green, 0);
    EXPECT_EQ(p.blue, 0);
    EXPECT_EQ(p.db, 30);
    EXPECT_EQ(p.colourScheme, 4);
}

TEST_F(SettingsTest, LabelColorMapCases)
{
    struct Case {
        const char *value;
        int r, g, b;
    } cases[] = {
        // Anything but three numbers 0-255 is the default red, not a guess.
        {"10,20", 255, 0, 0},        {"1,2,3,4", 1, 2, 3},   {"300,0,0", 255, 0, 0},
        {"\"10,x,30\"", 255, 0, 0}, {"\"7,8,9\"", 7, 8, 9}, {",,", 255, 0, 0},
        {"abc", 255, 0, 0},          {"\" 1, 2 ,3\"", 1, 2, 3},
    };
    int n = 0;
    for (const Case &c : cases) {
        // The settings store caches by file size and time: vary the size.
        writeIni(QByteArray("[AudioParam]\nLabelColorMap=") + c.value + QByteArray(++n, '\n'));
        const AudioParams p = readAudioParams();
        EXPECT_EQ(p.red, c.r) << c.value;
        EXPECT_EQ(p.green, c.g) << c.value;
        EXPECT_EQ(p.blue, c.b) << c.value;
    }
}

TEST_F(SettingsTest, AudioParamsReadEveryKey)
{
    writeIni("[AudioParam]\nMColour=false\nSliderGain=7\nSliderSmooth=x\nDB=12\nColortyp=2\n");
    const AudioParams p = readAudioParams();
    EXPECT_FALSE(p.mixed);
    EXPECT_EQ(p.gain, 7.0);
    EXPECT_EQ(p.smooth, 0.0);
    EXPECT_EQ(p.db, 12);
    EXPECT_EQ(p.colourScheme, 2);
}

TEST_F(SettingsTest, LoadedDeviceCode)
{
    struct Case {
        QString load;
        QString code;
    } cases[] = {
        {R"({"Cmd":"ChangeDevice","Data":{"Uuid":"0x0f00000000e7"}})", "0f00000000e7"},
        {R"({"Data":{"Uuid":"0f00000000e7"}})", "00000000e7"},
        {R"({"Data":{"Uuid":"ab"}})", "ab"},
        {R"({"Data":{}})", ""},
        {"not json", ""},
    };
    QDir().mkpath(dataDir());
    for (const Case &c : cases) {
        {
            auto s = openDataSettings();
            s->setValue("default/Load", c.load);
        }
        auto s = openDataSettings();
        EXPECT_EQ(loadedDeviceCode(*s), c.code) << c.load.toStdString();
    }
    auto s = openDataSettings();
    s->remove("default/Load");
    EXPECT_EQ(loadedDeviceCode(*s), "");
}

} // namespace
