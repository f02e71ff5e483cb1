#pragma once

// The tray menu, the tray tooltip and the start-up notice speak the user's
// language through Qt's translation system: the texts in the code are the
// Chinese ones, shown as they stand on Chinese systems; every other language
// gets the English translation built from translations/kyrex_en.ts. Log lines
// and the page protocol never go through here and stay the same everywhere.

#include <QLocale>
#include <QString>

// Installs the English translation on the application unless `locale` is a
// Chinese one; removes it again for a Chinese locale. True when the texts are
// now English.
bool installTranslations(const QLocale &locale = QLocale::system());

// Where the configuration page is served: "http://127.0.0.1:5170/".
QString pageAddress();

// The notice shown at start: whether the port was opened, and the page address.
QString startNoticeText(quint16 port, bool listening);
