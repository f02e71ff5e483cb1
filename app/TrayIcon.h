#pragma once

// The tray icon: the program's only visible presence while it runs. Its context
// menu (right click only) opens the configuration page, switches starting with
// the session on or off, and ends the program ("关闭" leaves the event loop with
// code 0). The icon shows nothing until start-up sets its image and makes it
// visible; without a system tray it simply stays invisible. Main thread only,
// apart from the guarded creation in instance().

#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

class LightingSession;
class QAction;
class QMenu;

class TrayIcon : public QObject
{
    Q_OBJECT
public:
    // Created on the first call (concurrent first calls create one object) and
    // deleted when the application's event loop has ended.
    static TrayIcon *instance();
    ~TrayIcon() override;

    QMenu *menu() const { return m_menu; }
    QSystemTrayIcon *trayIcon() const { return m_trayIcon; }

    static const QString kConfigPageUrl;

    // Sets the menu texts in the language of the installed translation.
    void retranslate();
    // Shows the state of the lighting session from now on, and drives it:
    // the menu gains "Effect" and "Brightness" submenus and "Keep lighting
    // when the page is closed" above the items it always has. In the demo a
    // greyed line saying so comes first, and autostart is greyed out.
    void follow(LightingSession *session);
    QMenu *effectMenu() const { return m_effectMenu; }
    QMenu *brightnessMenu() const { return m_brightnessMenu; }
    QMenu *idleLookMenu() const { return m_idleMenu; }
    QAction *keepLightingAction() const { return m_keepAction; }

public slots:
    void setIcon(const QString &strIcon);
    void setToolTip(const QString &tip);
    void setVisible(bool visible);
    // Balloon message; shown only while the icon is visible.
    void showMessage(const QString &title, const QString &msg,
                     QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::Information,
                     int msecs = 5000);
    void iconIsActived(QSystemTrayIcon::ActivationReason reason);
    void on_KillExe();

private slots:
    void on_OpenPage();
    void on_Autostart(bool enable);
    void on_MenuAboutToShow();

private:
    TrayIcon();
    void showSessionState();
    void fillEffectMenu();
    void fillBrightnessMenu();
    void fillIdleLookMenu();
    QSystemTrayIcon *m_trayIcon = nullptr;
    QMenu *m_menu = nullptr;
    QAction *m_openPageAction = nullptr;
    QAction *m_autostartAction = nullptr;
    QAction *m_closeAction = nullptr;
    LightingSession *m_session = nullptr;
    QMenu *m_effectMenu = nullptr;
    QMenu *m_brightnessMenu = nullptr;
    QMenu *m_idleMenu = nullptr;
    QAction *m_keepAction = nullptr;
    QAction *m_demoAction = nullptr;
};

// The tooltip: the program, its version, the keyboard in use (or that none
// is) and the page address, one per line, in the installed language.
// With an effect name, a line naming the effect follows the keyboard's; in
// the demo, demoTrayText() follows the program's name.
QString demoTrayText();
QString trayToolTip(bool keyboardInUse, const QString &keyboardName = QString(),
                    const QString &effectName = QString());

// The name of an effect type in the installed language ("Off" for 180).
QString effectDisplayName(int type);

// Adds the running executable to the shared executable path record (generic
// data location + "/ZuSoftware/exepath.txt"); true when a line was appended.
bool recordExecutablePath();

// The same for an explicit record file and executable path. The record lists
// one path per line ending in CR LF, in the local 8-bit encoding; lines are
// compared trimmed and case-sensitively, and a listed path is never added
// again. False when the folder cannot be made, the path is already listed or
// the file cannot be appended to.
bool recordExecutablePath(const QString &recordFile, const QString &exePath);
