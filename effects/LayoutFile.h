#pragma once

// The per-model key layout files: "Audion_Configs/<code>.ini" in the user's
// data folder (dataDir()) when the user has put one there, otherwise the
// embedded ":/Audion_Configs/<code>.ini". A user's file replaces the embedded
// one of the same code entirely, so users can add models the program does not
// carry or let a model offer more effects.
//
// A file is an INI file (UTF-8 with byte-order mark, CRLF) read with the
// settings store's INI reader. Sections:
//   DeviceConfig      AudionCount, AudionTyp (effect types separated by '|')
//   Key_Columns       Index_numble N, RowButton_1..N: horizontal rows, top row
//                     first, key offsets left to right, -1 where no key
//   Key_Rows          Index_numble M, RowButton_1..M: vertical columns, leftmost
//                     first, key offsets bottom row first, -1 where no key
//   Blooming_passion  Index_numble, RowButton_i: rings separated by '|'
//   Dazzling_rock     Index_numble, RowButton_i: rings around a centre key
// A key offset is the byte offset of the key's red byte in the 520-byte
// lighting frame; green and blue follow it.
//
// Number rules for the comma-separated pieces of a list value (blanks around
// a piece are ignored):
//   signed:   "-1" stays -1; an empty or unparsable piece reads as 0
//   unsigned: "-1", an empty or an unparsable piece reads as 0 (not ok)

#include <QList>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVector>
#include <memory>

// Key offsets of one row, column or ring; a section is a list of groups.
using KeyGroup = QVector<qint16>;
using LayoutSection = QVector<KeyGroup>;

// ":/Audion_Configs/<code>.ini".
QString embeddedLayoutPath(const QString &code);
// The folder of the user's own layout files: dataDir() + "/Audion_Configs".
QString userLayoutDir();

// The one place that turns a device code into the file its layout is read
// from: the user's readable file first, then the embedded one; empty when
// neither exists. Codes that are not plain letters and digits never name a
// file (the code arrives from the page).
QString layoutPath(const QString &code);

// True when layoutPath finds a file for the code.
bool layoutExists(const QString &code);

// Codes of every model with a layout, embedded or the user's: the names of
// the files that are twelve lower-case hexadecimal digits, sorted, each once.
QStringList layoutCodes();

// Reader for the code's layout file (layoutPath); null for an empty or
// malformed code and for a code without a file.
std::unique_ptr<QSettings> openLayout(const QString &code);

// The device code of the keyboard that is open now (the keyboard object's
// current record), empty when none is. Every effect takes its layout from here,
// so lighting never depends on what data.ini holds or whether it was written.
QString currentDeviceCode();

// openLayout(currentDeviceCode()).
std::unique_ptr<QSettings> openCurrentLayout();

// Value of a key such as "Key_Rows/Index_numble" as a decimal integer; a
// missing or unparsable key gives 0.
int readInt(QSettings &reader, const QString &key);

// The text of "<section>/RowButton_<i>"; empty when missing.
QString readText(QSettings &reader, const QString &section, int i);

// readText split at every ','; a missing key gives one empty text.
QStringList readList(QSettings &reader, const QString &section, int i);

// Signed rule.
qint16 signedNumber(const QString &piece);

// Unsigned rule: the value, 0 when the piece is not an unsigned 16-bit
// decimal; *ok tells which.
quint16 unsignedNumber(const QString &piece, bool *ok = nullptr);

// A frame has 170 key slots; no section of a real layout has more groups, and
// a count beyond this one is a broken file, not a reason to read for ever.
constexpr int kMaxLayoutGroups = 256;

// "<section>/Index_numble" limited to 0..kMaxLayoutGroups. Every count a
// layout file gives is read through here: a user's file claiming millions of
// groups must not make a reader loop or allocate for them.
int groupCount(QSettings &reader, const QString &section);

// Every RowButton_1..Index_numble (see groupCount) of a comma-list section, each piece read by
// the signed rule.
LayoutSection readSignedSection(QSettings &reader, const QString &section);

// A ring value ("17|20,35,8,|44"): split at '|' into rings and each ring at
// ',', pieces read by the unsigned rule (so an empty piece gives 0).
LayoutSection splitRings(const QString &text);

// A model offers a handful of effects; a longer list is a broken file, and
// every list of the page, the tray and the session is kept to this length.
constexpr int kMaxEffectTypes = 64;

// Effect types of DeviceConfig/AudionTyp in file order, the first
// kMaxEffectTypes readable ones; empty when the file or the key is missing.
QList<int> supportedEffectTypes(const QString &code);
// The same from an open layout file.
QList<int> effectTypes(QSettings &reader);
