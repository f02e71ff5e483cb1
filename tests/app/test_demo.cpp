// The demo's choices: which arguments ask for it and for which model, the
// model list, the effect it starts with, the profile that replaces the user's
// data folder, and the tray's tooltip saying it is a demo.
#include "app/DemoMode.h"
#include "app/Translations.h"
#include "app/TrayIcon.h"
#include "base/DemoRun.h"
#include "base/Settings.h"
#include "effects/LayoutFile.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

// Every test leaves the run as it found it: not the demo, Chinese texts.
class DemoTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // The demo state and the installed translation are process-wide, so they are put back here
        // even when a test stopped at a failed assertion; otherwise later tests would see the
        // demo's data folder or English texts.
        setDemoRun(QString(), QString());
        installTranslations(QLocale(QLocale::Chinese, QLocale::China));
    }
};

} // namespace

TEST_F(DemoTest, ArgumentsAskForAModelOrNameNone)
{
    struct Case {
        QStringList args;
        bool wanted;
        QString code;
        bool unknown;
    };
    // A plain "--demo" picks the default model, while a given code is trimmed, loses its 0x prefix
    // and is lowercased: "0X0A0000011061" becomes "0a0000011061". A code outside the model list
    // sets unknown and leaves wanted false, so a mistyped model never falls back to the default
    // one.
    const Case cases[] = {
        {{"prog"}, false, "", false},
        {{"prog", "--enable-demo"}, false, "", false},
        {{"prog", "--demo"}, true, "0f00000000e7", false},
        {{"prog", "--demo=0a0000011061"}, true, "0a0000011061", false},
        {{"prog", "--demo=0X0A0000011061"}, true, "0a0000011061", false},
        {{"prog", "--demo= 0x0f0000011108 "}, true, "0f0000011108", false},
        {{"prog", "--demo=123456789abc"}, false, "", true},
        {{"prog", "--demo="}, false, "", true},
        {{"prog", "--demo=../../etc/passwd"}, false, "", true},
        // The last one counts.
        {{"prog", "--demo=nothing", "--demo"}, true, "0f00000000e7", false},
        {{"prog", "--demo", "--demo=nothing"}, false, "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const DemoRequest r = readDemoRequest(c.args);
        EXPECT_EQ(r.wanted, c.wanted);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.unknown, c.unknown);
    }
}

TEST_F(DemoTest, ModelsAreTheEmbeddedLayoutsAndEachStartsGurglingStream)
{
    const QStringList models = demoModels();
    EXPECT_EQ(models.size(), 9);
    EXPECT_TRUE(models.contains(kDefaultDemoModel));
    for (const QString &code : models) {
        SCOPED_TRACE(code.toStdString());
        EXPECT_TRUE(QFile::exists(embeddedLayoutPath(code)));
        // 172 is expected for each listed model, so adding a layout without giving it this start
        // effect fails here, as does the count of nine above.
        EXPECT_EQ(demoEffect(code), 172);
    }
    // A code without a layout gets 180, a type for which the capture object has no effect.
    EXPECT_EQ(demoEffect("123456789abc"), 180);
}

TEST_F(DemoTest, TheDemoHasItsOwnDataFolder)
{
    // Read before the switch, so the last check can prove that ending the demo brings back the
    // very same folder.
    const QString users = dataDir();
    setDemoRun("0f00000000e7", "/tmp/somewhere/demo");
    EXPECT_TRUE(isDemoRun());
    EXPECT_EQ(dataDir(), "/tmp/somewhere/demo");
    setDemoRun(QString(), QString());
    EXPECT_FALSE(isDemoRun());
    EXPECT_EQ(dataDir(), users);
}

TEST_F(DemoTest, TheTooltipSaysItIsADemo)
{
    // The expected text is English, so the translation must be in place before the tooltip is
    // built; TearDown returns to Chinese.
    installTranslations(QLocale("en_US"));
    setDemoRun("0f00000000e7", "/tmp/somewhere/demo");
    EXPECT_EQ(trayToolTip(true, "Simulated Keyboard", "Dynamic Spectrum"),
              "QZuMusicKyrexPlug\n"
              "Demo: a simulated keyboard and demo music; nothing is saved to your settings\n"
              "Version 1.0.0.5, keyboard in use: Simulated Keyboard\n"
              "Effect: Dynamic Spectrum\n"
              "Settings page: http://127.0.0.1:5170/");
    setDemoRun(QString(), QString());
    EXPECT_FALSE(trayToolTip(true, "Simulated Keyboard").contains("Demo"));
}
