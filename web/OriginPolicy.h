#pragma once

// Which web origins may open the page's WebSocket. A browser always sends the
// Origin of the page that opens a WebSocket, so checking it keeps other web
// sites out of the program; local tools send none and are let in.
//
// Allowed: no Origin header at all; http or https origins on localhost or
// 127.0.0.1 (any port); and the origins listed, comma-separated, under
// "WebSocket/AllowedOrigins" in data.ini (compared exactly, case-insensitively,
// without a trailing slash). "null" (sandboxed frames, files) is never allowed.

#include <QString>
#include <QStringList>

bool isOriginAllowed(const QString &origin, const QStringList &extraOrigins);
// The "WebSocket/AllowedOrigins" list from data.ini (empty when absent).
QStringList configuredOrigins();
