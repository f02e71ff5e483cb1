/*
 * Checks the wording of the tray menu, the tool tip and the start notice under several locales.
 * Both tests install a locale, call retranslate() on the shared tray object so that its existing
 * actions take the new texts, and then compare whole strings. The installed language outlives a
 * test, so the fixture puts the Chinese texts back afterwards.
 */
#include "app/Translations.h"
#include "app/TrayIcon.h"

#include <QAction>
#include <QMenu>
#include <gtest/gtest.h>

namespace {

QStringList menuTexts()
{
    QStringList texts;
    for (QAction *a : TrayIcon::instance()->menu()->actions())
        texts << a->text();
    return texts;
}

// Leaves the Chinese texts in place for the other tests.
class Translations : public ::testing::Test
{
protected:
    void TearDown() override
    {
        installTranslations(QLocale(QLocale::Chinese, QLocale::China));
        TrayIcon::instance()->retranslate();
    }
};

} // namespace

TEST_F(Translations, EnglishOutsideChineseLocales)
{
    for (const char *name : {"en_US", "de_DE", "C"}) {
        SCOPED_TRACE(name);
        // True is expected for these locales and false for the Chinese ones below, so the result
        // tells whether English texts are in use.
        EXPECT_TRUE(installTranslations(QLocale(name)));
        TrayIcon::instance()->retranslate();
        EXPECT_EQ(menuTexts(),
                  QStringList({"Open settings page", "Start with the session", "Quit"}));
        EXPECT_EQ(trayToolTip(true, "Kyrex K1"),
                  "QZuMusicKyrexPlug\nVersion 1.0.0.5, keyboard in use: Kyrex K1\n"
                  "Settings page: http://127.0.0.1:5170/");
        EXPECT_EQ(trayToolTip(false), "QZuMusicKyrexPlug\nVersion 1.0.0.5, no keyboard in use\n"
                                      "Settings page: http://127.0.0.1:5170/");
        EXPECT_EQ(startNoticeText(5170, true),
                  "Started: port 5170 is open\nPage: http://127.0.0.1:5170/");
    }
}

TEST_F(Translations, ChineseTextsStayAsTheyAre)
{
    for (const char *name : {"zh_CN", "zh_TW"}) {
        SCOPED_TRACE(name);
        // Going through English first makes each pass prove a real switch back; otherwise zh_TW
        // could pass on texts left over from zh_CN.
        installTranslations(QLocale("en_US"));
        EXPECT_FALSE(installTranslations(QLocale(name)));
        TrayIcon::instance()->retranslate();
        EXPECT_EQ(menuTexts(), QStringList({"打开配置页面", "开机自启动", "退出"}));
        EXPECT_EQ(
            trayToolTip(true, "Kyrex K1"),
            "QZuMusicKyrexPlug\n1.0.0.5 已连接设备: Kyrex K1\n配置页面: http://127.0.0.1:5170/");
        EXPECT_EQ(startNoticeText(5170, true),
                  " 插件启动成功 服务端口:5170 已打开\n配置页面: http://127.0.0.1:5170/");
        // With false the notice reports the failed port and gives no page address.
        EXPECT_EQ(startNoticeText(5170, false), " 启动端口:5170建立失败! 被其他应用占用,无法启动");
    }
}
