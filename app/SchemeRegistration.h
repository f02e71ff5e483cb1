#pragma once

// What registering the "zupc-Kyrex" URL scheme writes, for each system, and
// the platform pieces of the URL scheme handler.
//
// Windows: keys below HKEY_CURRENT_USER\Software\Classes\<scheme> (the values
// of schemeRegistryValues()). Linux: a desktop entry in the user's
// applications folder ($XDG_DATA_HOME/applications) that handles
// x-scheme-handler/<scheme>, made the user's default handler for it in
// $XDG_CONFIG_HOME/mimeapps.list. Either is rewritten with the running
// executable's path on every start that registers the scheme.

#include <QList>
#include <QString>
#include <QStringList>

struct RegistryValue {
    QString key; // QSettings native-format key; "." is a key's default value
    QString value;
};

// The Windows layout for `scheme`, display name `name`, executable `exePath`
// (forward slashes are turned into backslashes).
QList<RegistryValue> schemeRegistryValues(const QString &scheme, const QString &name,
                                          const QString &exePath);

// One argument of a desktop entry's Exec key: quoted and escaped so that the
// launcher passes exactly `arg`, whatever characters it holds.
QString desktopExecArgument(const QString &arg);

// "<application name>-<scheme>.desktop"
QString schemeDesktopFileName(const QString &scheme);
// x-scheme-handler/<scheme>, plus its lower-case form when that differs (URL
// schemes are case-insensitive and browsers hand them over in lower case).
QStringList schemeMimeTypes(const QString &scheme);
QString schemeDesktopEntry(const QString &scheme, const QString &name, const QString &exePath);
QString autostartDesktopEntry(const QString &appName, const QString &exePath);
// True when the autostart entry exists and is not hidden.
bool autostartEntryIsOn(const QString &file);

// mimeapps.list text with `desktopFile` as the default application of every
// MIME type in `mimeTypes`; every other line is kept as it was.
QString withDefaultHandler(const QString &mimeappsText, const QStringList &mimeTypes,
                           const QString &desktopFile);

// Writes the desktop entry into dataHome/applications and makes it the
// default handler in configHome/mimeapps.list; true when both were written.
bool registerSchemeFreedesktop(const QString &scheme, const QString &name, const QString &exePath,
                               const QString &dataHome, const QString &configHome);

// Replaces `path` with `text` (UTF-8) in one step, making missing folders.
bool writeTextFile(const QString &path, const QString &text);

// ---- per system (SchemeRegistrar_<os>.cpp) ----

// Registers the scheme for the current user as described above.
bool registerSchemeForUser(const QString &scheme, const QString &name, const QString &exePath);

// Address for a local server of this user named `name`: on Linux a socket in
// the user's runtime directory (not shared /tmp); on Windows the pipe name.
QString localServerAddress(const QString &name);
