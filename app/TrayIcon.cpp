#include "app/TrayIcon.h"

#include "base/AppInfo.h"
#include "app/Autostart.h"
#include "app/Translations.h"
#include "base/DemoRun.h"
#include "lighting/LightingSession.h"

#include <QAction>
#include <QActionGroup>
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

// Builds the tray on the first call and returns the same object until aboutToQuit deletes it. The
// mutex keeps two first calls from building two.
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
    // The menu has no parent, so the destructor has to delete it.
    m_menu = new QMenu;
    m_openPageAction = m_menu->addAction(QString(), this, &TrayIcon::on_OpenPage);
    m_autostartAction = m_menu->addAction(QString());
    m_autostartAction->setCheckable(true);
    // triggered, unlike toggled, is not emitted by setChecked, so the slots can correct the tick
    // without calling on_Autostart again.
    connect(m_autostartAction, &QAction::triggered, this, &TrayIcon::on_Autostart);
    m_closeAction = m_menu->addAction(QString(), this, &TrayIcon::on_KillExe);
    retranslate();
    connect(m_menu, &QMenu::aboutToShow, this, &TrayIcon::on_MenuAboutToShow);
    connect(m_trayIcon, SIGNAL(activated(QSystemTrayIcon::ActivationReason)), this,
            SLOT(iconIsActived(QSystemTrayIcon::ActivationReason)));
}

// Usable before and after follow(): the keep action, the demo action and the session come only
// with that call. The submenu titles are renewed through showSessionState.
void TrayIcon::retranslate()
{
    m_openPageAction->setText(tr("打开配置页面"));
    m_autostartAction->setText(tr("开机自启动"));
    m_closeAction->setText(tr("关闭"));
    if (m_keepAction)
        m_keepAction->setText(tr("关闭配置页面后保持灯效"));
    if (m_demoAction)
        m_demoAction->setText(demoTrayText());
    if (m_session)
        showSessionState();
}

namespace {

// The menu entry that switches the effects off; type 0 gets the same name and tick.
constexpr int kNoEffect = 180;
constexpr int kBrightnessSteps[] = {25, 50, 75, 100};

// Rebuilding a submenu at every change must not leave anything behind.
void clearMenu(QMenu *menu)
{
    menu->clear();
    // clear() removes the menu's actions, but the action groups are children of the menu and would
    // pile up with each rebuild.
    qDeleteAll(menu->findChildren<QActionGroup *>(QString(), Qt::FindDirectChildrenOnly));
}

} // namespace

QString effectDisplayName(int type)
{
    switch (type) {
    case 168: return QCoreApplication::translate("Effects", "轻柔舞动");
    case 169: return QCoreApplication::translate("Effects", "光彩夺目-摇滚");
    case 170: return QCoreApplication::translate("Effects", "云起雪飞");
    case 171: return QCoreApplication::translate("Effects", "光场变幻");
    case 172: return QCoreApplication::translate("Effects", "潺潺溪流");
    case 173: return QCoreApplication::translate("Effects", "百花争艳-激情");
    case 174: return QCoreApplication::translate("Effects", "正弦波");
    case 175: return QCoreApplication::translate("Effects", "潺潺溪流（峰值）");
    case 428: return QCoreApplication::translate("Effects", "动态频谱");
    case 0:
    case kNoEffect: return QCoreApplication::translate("Effects", "关闭灯效");
    // An effect without a name here still gets a usable entry: its number.
    default: return QString::number(type);
    }
}

// Call it once, since each call creates and inserts a new set of entries.
void TrayIcon::follow(LightingSession *session)
{
    m_session = session;
    // Everything is inserted before what is now the first entry, so the order becomes effects,
    // brightness, keep lighting, separator, then the fixed entries.
    QAction *first = m_menu->actions().value(0);
    m_effectMenu = new QMenu(m_menu);
    m_brightnessMenu = new QMenu(m_menu);
    m_menu->insertMenu(first, m_effectMenu);
    m_menu->insertMenu(first, m_brightnessMenu);
    m_keepAction = new QAction(m_menu);
    m_keepAction->setCheckable(true);
    connect(m_keepAction, &QAction::triggered, session, &LightingSession::setKeepLighting);
    m_menu->insertAction(first, m_keepAction);
    m_menu->insertSeparator(first);
    if (isDemoRun()) {
        // Said first, greyed out: the menu is the demo's, and starting with
        // the session would start the real program, not the demo.
        m_demoAction = new QAction(m_menu);
        m_demoAction->setEnabled(false);
        m_menu->insertAction(m_effectMenu->menuAction(), m_demoAction);
        m_menu->insertSeparator(m_effectMenu->menuAction());
        m_autostartAction->setEnabled(false);
    }
    connect(session, &LightingSession::changed, this, &TrayIcon::showSessionState);
    // Has to follow the demo block, because the new actions have no text until retranslate sets
    // it.
    retranslate();
    showSessionState();
}

// The menu and the tooltip show the session as it is now; the menu is
// rebuilt only on a change, never while nothing happens.
void TrayIcon::showSessionState()
{
    if (!m_session)
        return;
    const KeyboardRecordPtr device = m_session->keyboard();
    const int type = m_session->effectType();
    setToolTip(trayToolTip(bool(device), m_session->keyboardName(),
                           device ? effectDisplayName(type) : QString()));
    fillEffectMenu();
    fillBrightnessMenu();
    m_keepAction->setChecked(m_session->keepLighting());
}

void TrayIcon::fillEffectMenu()
{
    clearMenu(m_effectMenu);
    const bool inUse = bool(m_session->keyboard());
    m_effectMenu->setTitle(inUse ? tr("灯效") : tr("灯效 (未连接键盘)"));
    // Without a keyboard the submenu stays visible but empty and greyed out, and its title gives
    // the reason.
    m_effectMenu->menuAction()->setEnabled(inUse);
    if (!inUse)
        return;
    const int current = m_session->effectType();
    QList<int> types;
    // Keeps the session's own order and leaves out effects it supports but does not offer at
    // present.
    for (int type : m_session->supportedEffects())
        if (m_session->offersEffect(type))
            types << type;
    types << kNoEffect;
    // One choice of several: shown as radio items.
    auto *group = new QActionGroup(m_effectMenu);
    for (int type : types) {
        QAction *item = m_effectMenu->addAction(effectDisplayName(type));
        group->addAction(item);
        item->setCheckable(true);
        // The session may report "no effect" as 0, which has no entry of its own, so the entry for
        // 180 is ticked then too.
        item->setChecked(type == current || (type == kNoEffect && current == 0));
        item->setData(type);
        // The separator goes in before the item just added and sets it apart from the real
        // effects.
        if (type == kNoEffect)
            m_effectMenu->insertSeparator(item);
        // type is captured by value because the loop variable is gone by the time the user clicks.
        connect(item, &QAction::triggered, this, [this, type] { m_session->selectEffect(type); });
    }
}

void TrayIcon::fillBrightnessMenu()
{
    clearMenu(m_brightnessMenu);
    m_brightnessMenu->setTitle(tr("亮度"));
    const int current = m_session->brightness();
    auto *group = new QActionGroup(m_brightnessMenu);
    for (int percent : kBrightnessSteps) {
        QAction *item = m_brightnessMenu->addAction(QString("%1 %").arg(percent));
        group->addAction(item);
        item->setCheckable(true);
        // A brightness between the steps, such as 60, leaves all four entries without a tick.
        item->setChecked(percent == current);
        item->setData(percent);
        connect(item, &QAction::triggered, this,
                [this, percent] { m_session->setBrightness(percent); });
    }
}

QString demoTrayText()
{
    return QCoreApplication::translate("TrayIcon",
                                       "演示模式: 模拟键盘与演示音乐, 不会保存到您的设置");
}

QString trayToolTip(bool keyboardInUse, const QString &keyboardName, const QString &effectName)
{
    // The two-argument arg() fills both places in one pass, so a keyboard name that contains "%1"
    // is shown unchanged.
    const QString keyboard =
        keyboardInUse
            ? QCoreApplication::translate("TrayIcon", "%1 已连接设备: %2")
                  .arg(AppInfo::kVersion, keyboardName)
            : QCoreApplication::translate("TrayIcon", "%1 未连接设备").arg(AppInfo::kVersion);
    // The optional parts bring their own line break, so a missing one leaves no blank line in the
    // tooltip.
    const QString effect =
        effectName.isEmpty()
            ? QString()
            : QCoreApplication::translate("TrayIcon", "灯效: %1").arg(effectName) + '\n';
    const QString demo = isDemoRun() ? demoTrayText() + '\n' : QString();
    return AppInfo::kAppName + '\n' + demo + keyboard + '\n' + effect +
           QCoreApplication::translate("TrayIcon", "配置页面: %1").arg(pageAddress());
}

TrayIcon::~TrayIcon()
{
    delete m_menu;
    // Lets instance() see that the object is gone instead of returning a dangling pointer.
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
    // A message is dropped, not queued, while the icon is hidden.
    if (m_trayIcon->isVisible())
        m_trayIcon->showMessage(title, msg, icon, msecs);
}

void TrayIcon::iconIsActived(QSystemTrayIcon::ActivationReason reason)
{
    // The menu is not attached to the icon as its context menu, so it opens only through this
    // call, at the mouse pointer.
    if (reason == QSystemTrayIcon::Context)
        m_menu->popup(QCursor::pos());
}

void TrayIcon::on_KillExe()
{
    // Only asks the event loop to end; the tray itself is deleted later, on aboutToQuit, and not
    // inside its own slot.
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
    // Read again at each opening, since the setting can also be changed outside the program.
    m_autostartAction->setChecked(autostartEnabled());
}

bool recordExecutablePath()
{
    return recordExecutablePath(
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
            "/ZuSoftware/exepath.txt",
        QCoreApplication::applicationFilePath());
}

// Returns true only when a line was added. A path that is already listed gives false, just as a
// failure does, so false alone does not mean an error.
bool recordExecutablePath(const QString &recordFile, const QString &exePath)
{
    if (!QDir().mkpath(QFileInfo(recordFile).absolutePath()))
        return false;
    QSet<QString> listed;
    QFile in(recordFile);
    if (in.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QTextStream stream(&in);
        while (!stream.atEnd()) {
            // Trimming removes stray spaces and line-end characters that would make a listed path
            // look new.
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
    // Appending keeps the paths recorded earlier, for instance from another folder.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    QTextStream stream(&out);
    stream << exePath << "\r\n";
    // The stream buffers its output, so a write error shows up in out.error() only after the
    // flush.
    stream.flush();
    return out.error() == QFileDevice::NoError;
}
