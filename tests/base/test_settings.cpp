#include "base/Settings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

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

// A data.ini that cannot be written (here a folder in its place, which stops
// root too) is said once in the log until a write works again.
TEST_F(SettingsTest, FailingWriteIsLoggedOnce)
{
    QDir().mkpath(iniPath());
    for (int i = 0; i < 3; ++i) {
        auto settings = openDataSettings();
        settings->setValue("default/Load", "x");
        EXPECT_FALSE(saveSettings(*settings));
    }
    EXPECT_EQ(readLog().count("设置写入失败: " + iniPath().toUtf8()), 1);

    QDir().rmdir(iniPath());
    auto settings = openDataSettings();
    settings->setValue("default/Load", "x");
    EXPECT_TRUE(saveSettings(*settings));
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
    EXPECT_EQ(p.colorType, 4);
}

TEST_F(SettingsTest, LabelColorMapCases)
{
    struct Case {
        const char *value;
        int r, g, b;
    } cases[] = {
        {"10,20", 255, 0, 0},      {"1,2,3,4", 1, 2, 3},   {"300,0,0", 44, 0, 0},
        {"\"10,x,30\"", 10, 0, 30}, {"\"7,8,9\"", 7, 8, 9}, {",,", 0, 0, 0},
        {"abc", 255, 0, 0},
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
    EXPECT_EQ(p.colorType, 2);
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
