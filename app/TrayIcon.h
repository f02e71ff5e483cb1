#pragma once

// The tray icon: the program's only visible presence while it runs.

#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

class TrayIcon : public QObject
{
    Q_OBJECT
public:
    static TrayIcon *instance();

public slots:
    void setIcon(const QString &strIcon);
    void setToolTip(const QString &tip);
    void setVisible(bool visible);

private:
    TrayIcon();
};

// Adds the running executable to the shared executable path record; true when
// a line was appended.
bool recordExecutablePath();
