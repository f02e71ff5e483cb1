#pragma once

#include <QString>

// Program-wide constants shared by start-up, the tray, the server and the session.
namespace AppInfo {
inline const QString kAppName = QStringLiteral("QZuMusicKyrexPlug");
inline const QString kVersion = QStringLiteral("1.0.0.5");
constexpr quint16 kServerPort = 5170;
inline const QString kTrayIcon = QStringLiteral(":/imgs/Connect.png");
} // namespace AppInfo
