/*
 * Drives the shared tray object, the exit request, the autostart entry and the record of
 * executable paths. Menu actions are found by their Chinese labels and triggered from code, so
 * these tests need the Chinese texts installed. The file tests work in temporary folders, reached
 * through XDG variables or explicit paths. The exit request and the variables outlive a test, so
 * the test that sets one clears it again.
 */
#include "app/Autostart.h"
#include "app/TrayIcon.h"
#include "exit_request.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QMenu>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

QStringList actionTexts(QMenu *menu)
{
    QStringList texts;
    // QMenu keeps separators in the same list as the real entries, so they are skipped to leave
    // just the labels.
    for (QAction *a : menu->actions())
        if (!a->isSeparator())
            texts << a->text();
    return texts;
}

// Matches the exact visible text, so the result depends on the installed language; a label that is
// not found gives null.
QAction *action(const QString &text)
{
    for (QAction *a : TrayIcon::instance()->menu()->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

TEST(Tray, OneObjectWithItsMenu)
{
    TrayIcon *tray = TrayIcon::instance();
    EXPECT_EQ(tray, TrayIcon::instance());
    EXPECT_EQ(tray->trayIcon()->parent(), tray);
    // Unlike the icon, the menu has no QObject parent, so deleting the tray object does not delete
    // it through the parent chain.
    EXPECT_EQ(tray->menu()->parent(), nullptr);
    EXPECT_EQ(actionTexts(tray->menu()), QStringList({"打开配置页面", "开机自启动", "退出"}));
    EXPECT_TRUE(action("开机自启动")->isCheckable());

    tray->setIcon(":/imgs/Connect.png");
    EXPECT_FALSE(tray->trayIcon()->icon().isNull());
    tray->setToolTip("1.0.0.5");
    EXPECT_EQ(tray->trayIcon()->toolTip(), "1.0.0.5");
}

TEST(Tray, ImageIsARealIconWithTransparency)
{
    const QImage img(":/imgs/Connect.png");
    ASSERT_FALSE(img.isNull());
    EXPECT_GE(img.width(), 64);
    EXPECT_TRUE(img.hasAlphaChannel());
    // A transparent corner and an opaque centre together rule out an image that has an alpha
    // channel but does not use it.
    EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(img.pixel(img.width() / 2, img.height() / 2)), 255);
}

TEST(Tray, OnlyRightClickOpensTheMenu)
{
    TrayIcon *tray = TrayIcon::instance();
    for (auto reason :
         {QSystemTrayIcon::Trigger, QSystemTrayIcon::DoubleClick, QSystemTrayIcon::MiddleClick}) {
        // The handler is called directly with each reason, so the test needs no real tray and no
        // mouse.
        tray->iconIsActived(reason);
        EXPECT_FALSE(tray->menu()->isVisible()) << reason;
    }
    tray->iconIsActived(QSystemTrayIcon::Context);
    EXPECT_TRUE(tray->menu()->isVisible());
    tray->menu()->hide();
}

TEST(Tray, CloseEndsTheEventLoopWithZero)
{
    QEventLoop loop;
    // Both timers fire only once exec() runs. If the quit action does not end the loop with 0, the
    // second timer ends it with 7, so the test fails after five seconds and does not hang.
    QTimer::singleShot(0, [] { action("退出")->trigger(); });
    QTimer::singleShot(5000, &loop, [&loop] { loop.exit(7); }); // not ended: fail
    EXPECT_EQ(loop.exec(), 0);
    clearExitRequest();
}

TEST(Tray, AutostartEntryFollowsTheMenu)
{
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    const QString entry = config.path() + "/autostart/QZuMusicKyrexPlug.desktop";
    QAction *autostart = action("开机自启动");
    // Emitted by hand in place of opening the menu, before the check mark is compared with the
    // missing entry.
    emit TrayIcon::instance()->menu()->aboutToShow();
    EXPECT_FALSE(autostart->isChecked()); // off until the user turns it on
    EXPECT_FALSE(QFile::exists(entry));

    autostart->trigger();
    EXPECT_TRUE(autostart->isChecked());
    EXPECT_TRUE(autostartEnabled());
    EXPECT_TRUE(QFile::exists(entry));

    autostart->trigger();
    EXPECT_FALSE(autostart->isChecked());
    EXPECT_FALSE(QFile::exists(entry));

    // -1 means that the arguments held no autostart option; 0 means that one was found and carried
    // out.
    EXPECT_EQ(applyAutostartOptions({"app"}), -1);
    EXPECT_EQ(applyAutostartOptions({"app", "--enable-autostart"}), 0);
    EXPECT_TRUE(autostartEnabled());
    EXPECT_EQ(applyAutostartOptions({"app", "--disable-autostart"}), 0);
    EXPECT_FALSE(autostartEnabled());
    qunsetenv("XDG_CONFIG_HOME");
}

// Gives each test its own folder and a record path inside it. SetUp does not create ZuSoftware, so
// on a first run recordExecutablePath() has to; write() creates it for tests that start from an
// existing record.
class PathRecord : public ::testing::Test
{
protected:
    void SetUp() override { record = dir.path() + "/ZuSoftware/exepath.txt"; }
    QByteArray content() const
    {
        QFile f(record);
        // The marker keeps a missing file apart from an empty one.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    void write(const QByteArray &text) const
    {
        QDir().mkpath(dir.path() + "/ZuSoftware");
        QFile f(record);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    QTemporaryDir dir;
    QString record;
};

TEST_F(PathRecord, FirstRunCreatesSecondRunLeavesItAnotherFolderAppends)
{
    EXPECT_TRUE(recordExecutablePath(record, "/opt/kyrex/QZuMusicKyrexPlug"));
    EXPECT_EQ(content(), "/opt/kyrex/QZuMusicKyrexPlug\r\n");
    EXPECT_FALSE(recordExecutablePath(record, "/opt/kyrex/QZuMusicKyrexPlug"));
    EXPECT_EQ(content(), "/opt/kyrex/QZuMusicKyrexPlug\r\n");
    EXPECT_TRUE(recordExecutablePath(record, "/home/u/copy/QZuMusicKyrexPlug"));
    // Differs from the line before in case alone and is still added, so paths are compared with
    // case and the record ends with three lines.
    EXPECT_TRUE(recordExecutablePath(record, "/home/u/COPY/QZuMusicKyrexPlug"));
    EXPECT_EQ(content(), "/opt/kyrex/QZuMusicKyrexPlug\r\n/home/u/copy/QZuMusicKyrexPlug\r\n"
                         "/home/u/COPY/QZuMusicKyrexPlug\r\n");
}

TEST_F(PathRecord, TrimmedLinesMatch)
{
    // Blank lines and outer spaces are ignored in the comparison, while the space inside the path
    // counts. A match leaves the file byte for byte as it was.
    write("\r\n   /a b/app  \r\n\r\n");
    EXPECT_FALSE(recordExecutablePath(record, "/a b/app"));
    EXPECT_EQ(content(), "\r\n   /a b/app  \r\n\r\n");
}

TEST_F(PathRecord, FolderThatCannotBeMadeIsNoRecord)
{
    write("");
    // A file where the folder should be.
    const QString blocked = dir.path() + "/ZuSoftware/exepath.txt/sub/exepath.txt";
    // False stands both for a path already recorded and for a record that could not be written.
    EXPECT_FALSE(recordExecutablePath(blocked, "/a/app"));
}

TEST_F(PathRecord, RunningExecutableGoesUnderGenericData)
{
    qputenv("XDG_DATA_HOME", dir.path().toUtf8());
    EXPECT_TRUE(recordExecutablePath());
    // The form without arguments uses the same ZuSoftware/exepath.txt below the data folder, so
    // content() can read it; the path is stored in the local 8-bit encoding.
    EXPECT_EQ(content(), (QCoreApplication::applicationFilePath() + "\r\n").toLocal8Bit());
    EXPECT_FALSE(recordExecutablePath());
    qunsetenv("XDG_DATA_HOME");
}

} // namespace
