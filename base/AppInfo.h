#pragma once

#include <QString>

// Program-wide constants shared by start-up, the tray, the server and the session.
namespace AppInfo {
inline const QString kAppName = QStringLiteral("QZuMusicKyrexPlug");
// From the CMake project version, passed by the build.
inline const QString kVersion = QStringLiteral(KYREX_VERSION);
constexpr quint16 kServerPort = 5170;
inline const QString kTrayIcon = QStringLiteral(":/imgs/Connect.png");
} // namespace AppInfo
