#include "app/Autostart.h"
#include "app/CommandLine.h"
#include "app/DemoMode.h"
#include "app/Desktop.h"
#include "app/EndSignals.h"
#include "app/LinkSchemeHandler.h"
#include "app/OpenRgbDoor.h"
#include "app/PortReclaim.h"
#include "app/Resources.h"
#include "app/ServerStart.h"
#include "app/SingleInstance.h"
#include "app/Translations.h"
#include "app/TrayIcon.h"
#include "base/AppInfo.h"
#include "base/Installed.h"
#include "base/Settings.h"
#include "device/KeyboardAccess.h"
#include "lighting/KeyControl.h"
#include "lighting/LightingSession.h"
#include "lighting/MusicCapture.h"
#include "web/WebSocketServer.h"

#include <QApplication>
#include <QLocalServer>
#include <cstdlib>

namespace {

void darkenAtExit()
{
    LightingSession::darkenForExit();
}

} // namespace

int main(int argc, char *argv[])
{
    // --help, --version and a wrong option are answered before anything else
    // runs: no display, no file, no port, and the running copy left alone.
    if (const int rc = answerCommandLine(argc, argv); rc >= 0)
        return rc;
    // Qt's own event loop rather than GLib's, unless asked otherwise: the GLib
    // loop wakes itself through its eventfd whenever a socket notifier is
    // switched on or off, which every frame sent to the page does twice.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    chooseGuiPlatform();
    QApplication app(argc, argv);
    initKyrexResources();
    // --enable-autostart / --disable-autostart apply and end at once.
    if (const int rc = applyAutostartOptions(QCoreApplication::arguments()); rc >= 0)
        return rc;
    const DemoRequest demo = readDemoRequest(QCoreApplication::arguments());
    if (demo.unknown)
        return refuseDemoModel(demo.given);
    if (demo.wanted)
        startDemo(demo.code);
    else
        writeLog(versionLine());
    const bool withoutDesktop = runsWithoutDesktop();
    if (withoutDesktop) {
        printForUser(noDesktopLine());
        writeLog(noDesktopLine());
    }

    installTranslations();
    TrayIcon *tray = TrayIcon::instance();
    tray->setIcon(AppInfo::kTrayIcon);
    tray->setToolTip(trayToolTip(false));
    tray->setVisible(!withoutDesktop);
    // The demo leaves no trace outside its own profile.
    if (!demo.wanted)
        recordExecutablePath();
    reclaimPort(AppInfo::kServerPort);
    QApplication::setApplicationName(AppInfo::kAppName);

    QLocalServer *lock = nullptr;
    QString lockTrouble;
    if (!checkSingleInstance(AppInfo::kAppName + "_Instance", lock, &lockTrouble)) {
        if (lockTrouble.isEmpty())
            refuseSecondInstance();
        else
            refuseWithoutLock(lockTrouble);
        return 1;
    }
    if (demo.wanted && !beginDemo(demo.code))
        return 1;

    {
        LinkSchemeHandler handler(QCoreApplication::arguments(), linkRecordFolder(), &app);
        // An installed copy's links are handled by the package's menu entry.
        if (!demo.wanted && !runsInstalled())
            handler.registerUrlScheme("zupc-Kyrex", "Kyrex");
    }

    auto *hid = new KeyboardAccess;
    auto *session = new LightingSession(&app);
    QObject::connect(hid, &KeyboardAccess::keyboardArrived, session,
                     &LightingSession::onKeyboardArrived);
    QObject::connect(hid, &KeyboardAccess::keyboardRemoved, session,
                     &LightingSession::onKeyboardRemoved);
    tray->follow(session);
    // Every deliberate end leaves the keys dark: the tray's Quit and the end
    // signals through the event loop, a lost display through exit().
    quitOnEndSignals();
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &darkenAtExit);
    std::atexit(&darkenAtExit);
    auto *server = new WebSocketServer(AppInfo::kServerPort);
    // Once more, right before listening.
    reclaimPort(AppInfo::kServerPort);
    announceServerStart(AppInfo::kServerPort, server->listen());
    tray->setIcon(AppInfo::kTrayIcon);
    // Before the first effect starts: every frame, whoever paints it, passes
    // the key control on its way to the page.
    auto *keys = new KeyControl(&app);
    MusicCapture::instance()->setFrameSink(keys->tap(MusicCapture::instance()->frameSink()));
    startOpenRgbDoor(session, keys, tray);
    // The keyboard and effect saved last light at once, with no page.
    session->restoreSaved();

    return app.exec();
}
