// Placeholder until the tray lands: nothing is shown.
#include "app/TrayIcon.h"

TrayIcon::TrayIcon() = default;
TrayIcon *TrayIcon::instance()
{
    static TrayIcon *tray = new TrayIcon;
    return tray;
}
void TrayIcon::setIcon(const QString &) {}
void TrayIcon::setToolTip(const QString &) {}
void TrayIcon::setVisible(bool) {}
bool recordExecutablePath() { return false; }
