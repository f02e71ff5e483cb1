#include "app/TrayIcon.h"

#include "base/AppInfo.h"
#include "app/Autostart.h"
#include "app/Translations.h"
#include "lighting/LightingSession.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QStandardPaths>
#include <QTextStream>
#include <QUrl>

const QString TrayIcon::kConfigPageUrl = pageAddress();

static TrayIcon *g_tray = nullptr;

TrayIcon *TrayIcon::instance()
{
    static QMutex lock;
    QMutexLocker locker(&lock);
    if (!g_tray) {
        g_tray = new TrayIcon;
        // Gone when the event loop has ended, while the application object
        // (which the menu, a widget, needs) still exists.
        if (QCoreApplication *app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, [] { delete g_tray; });
    }
    return g_tray;
}

TrayIcon::TrayIcon()
{
    m_trayIcon = new QSystemTrayIcon(this);
    m_menu = new QMenu;
    m_openPageAction = m_menu->addAction(QString(), this, &TrayIcon::on_OpenPage);
    m_autostartAction = m_menu->addAction(QString());
    m_autostartAction->setCheckable(true);
    connect(m_autostartAction, &QAction::triggered, this, &TrayIcon::on_Autostart);
    m_closeAction = m_menu->addAction(QString(), this, &TrayIcon::on_KillExe);
    retranslate();
    connect(m_menu, &QMenu::aboutToShow, this, &TrayIcon::on_MenuAboutToShow);
    connect(m_trayIcon, SIGNAL(activated(QSystemTrayIcon::ActivationReason)), this,
            SLOT(iconIsActived(QSystemTrayIcon::ActivationReason)));
}

void TrayIcon::retranslate()
{
    m_openPageAction->setText(tr("打开配置页面"));
    m_autostartAction->setText(tr("开机自启动"));
    m_closeAction->setText(tr("关闭"));
}

void TrayIcon::follow(LightingSession *session)
{
    m_session = session;
    connect(session, &LightingSession::keyboardChanged, this, &TrayIcon::showSessionState);
}

void TrayIcon::showSessionState()
{
    const HidDevicePtr device = m_session->keyboard();
    setToolTip(trayToolTip(bool(device), device ? QString::fromUtf8(device->productName) : QString()));
}

QString trayToolTip(bool keyboardInUse, const QString &keyboardName)
{
    const QString keyboard =
        keyboardInUse
            ? QCoreApplication::translate("TrayIcon", "%1 已连接设备: %2")
                  .arg(AppInfo::kVersion, keyboardName)
            : QCoreApplication::translate("TrayIcon", "%1 未连接设备").arg(AppInfo::kVersion);
    return AppInfo::kAppName + '\n' + keyboard + '\n' +
           QCoreApplication::translate("TrayIcon", "配置页面: %1").arg(pageAddress());
}

TrayIcon::~TrayIcon()
{
    delete m_menu;
    g_tray = nullptr;
}

void TrayIcon::setIcon(const QString &strIcon)
{
    m_trayIcon->setIcon(QIcon(strIcon));
}
void TrayIcon::setToolTip(const QString &tip)
{
    m_trayIcon->setToolTip(tip);
}
void TrayIcon::setVisible(bool visible)
{
    m_trayIcon->setVisible(visible);
}

void TrayIcon::showMessage(const QString &title, const QString &msg,
                           QSystemTrayIcon::MessageIcon icon, int msecs)
{
    if (m_trayIcon->isVisible())
        m_trayIcon->showMessage(title, msg, icon, msecs);
}

void TrayIcon::iconIsActived(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Context)
        m_menu->popup(QCursor::pos());
}

void TrayIcon::on_KillExe()
{
    QCoreApplication::exit(0);
}

void TrayIcon::on_OpenPage()
{
    QDesktopServices::openUrl(QUrl(kConfigPageUrl));
}

void TrayIcon::on_Autostart(bool enable)
{
    setAutostartEnabled(enable);
    // Show what is really on disk, also when the change could not be made.
    m_autostartAction->setChecked(autostartEnabled());
}

void TrayIcon::on_MenuAboutToShow()
{
    m_autostartAction->setChecked(autostartEnabled());
}

bool recordExecutablePath()
{
    return recordExecutablePath(
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
            "/ZuSoftware/exepath.txt",
        QCoreApplication::applicationFilePath());
}

bool recordExecutablePath(const QString &recordFile, const QString &exePath)
{
    if (!QDir().mkpath(QFileInfo(recordFile).absolutePath()))
        return false;
    QSet<QString> listed;
    QFile in(recordFile);
    if (in.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QTextStream stream(&in);
        while (!stream.atEnd()) {
            const QString line = stream.readLine().trimmed();
            if (!line.isEmpty())
                listed.insert(line);
        }
        in.close();
    }
    if (listed.contains(exePath))
        return false;
    // Not in text mode: the line end is CR LF on every system.
    QFile out(recordFile);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    QTextStream stream(&out);
    stream << exePath << "\r\n";
    stream.flush();
    return out.error() == QFileDevice::NoError;
}
