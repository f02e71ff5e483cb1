/*
 * Turns a place in a keyboard's grid into a readable key name. Each model code maps to a table of
 * rows, and each row is one text whose bars mark the columns, so a lookup goes from code to table,
 * to row, to the split text. standardKeyName gives an empty result whenever a step finds nothing,
 * and keyName then falls back to naming the place itself.
 */
#include "openrgb/KeyNames.h"

#include <QHash>
#include <QStringList>
#include <QVector>

namespace {

// One text per grid row, names separated by '|', an empty name for a gap or
// a key the grid does not settle.
using Rows = QVector<const char *>;

// The column of a name is the number of bars before it: F1 has two, so it is column 2 and column 1
// is a gap. Adding or dropping a bar shifts every later key in the row.
const char *const kFunctionRow = "Escape||F1|F2|F3|F4|F5|F6|F7|F8|F9|F10|F11|F12";
const char *const kFunctionRowTkl =
    "Escape||F1|F2|F3|F4|F5|F6|F7|F8|F9|F10|F11|F12|Print Screen|Scroll Lock|Pause/Break";
const char *const kNumberRow = "`|1|2|3|4|5|6|7|8|9|0|-|=|Backspace";
const char *const kTabRow = "Tab|Q|W|E|R|T|Y|U|I|O|P|[|]|\\ (ANSI)";
const char *const kHomeRow = "Caps Lock|A|S|D|F|G|H|J|K|L|;|'||Enter";
const char *const kShiftRow = "Left Shift|Z|X|C|V|B|N|M|,|.|/|||Right Shift";
const char *const kBottomRow = "Left Control|Left Windows|Left Alt||||Space||||Right Alt";
const char *const kBottomRowArrows =
    "Left Control|Left Windows|Left Alt||||Space||||Right Alt|||Right Control|Left Arrow|"
    "Down Arrow|Right Arrow";

const Rows kTenkeyless = {
    kFunctionRowTkl,
    "`|1|2|3|4|5|6|7|8|9|0|-|=|Backspace|Insert|Home|Page Up",
    "Tab|Q|W|E|R|T|Y|U|I|O|P|[|]|\\ (ANSI)|Delete|End|Page Down",
    kHomeRow,
    "Left Shift|Z|X|C|V|B|N|M|,|.|/|||Right Shift||Up Arrow",
    kBottomRowArrows,
};

// Right Shift is at column 12 here and 13 on kTenkeyless. The additional bar after it keeps Up
// Arrow at column 15, directly above Down Arrow in kBottomRowArrows.
const Rows kKnobTenkeyless = {
    kFunctionRowTkl,
    "`|1|2|3|4|5|6|7|8|9|0|-|=|Backspace|Insert|Home|Page Up",
    "Tab|Q|W|E|R|T|Y|U|I|O|P|[|]|\\ (ANSI)|Delete|End|Page Down",
    kHomeRow,
    // The right shift stands one place further left on this board.
    "Left Shift|Z|X|C|V|B|N|M|,|.|/||Right Shift|||Up Arrow",
    kBottomRowArrows,
};

const Rows kNinetySix = {
    kFunctionRow,
    kNumberRow,
    kTabRow,
    kHomeRow,
    kShiftRow,
    "Left Control|Left Windows|Left Alt||||Space||||Right Alt",
};

const Rows kFullSize = {
    kFunctionRowTkl,
    "`|1|2|3|4|5|6|7|8|9|0|-|=|Backspace|Insert|Home|Page Up|Num Lock|Number Pad /|"
    "Number Pad *|Number Pad -",
    "Tab|Q|W|E|R|T|Y|U|I|O|P|[|]|\\ (ANSI)|Delete|End|Page Down|Number Pad 7|Number Pad 8|"
    "Number Pad 9|Number Pad +",
    "Caps Lock|A|S|D|F|G|H|J|K|L|;|'||Enter||||Number Pad 4|Number Pad 5|Number Pad 6",
    "Left Shift|Z|X|C|V|B|N|M|,|.|/|||Right Shift||Up Arrow||Number Pad 1|Number Pad 2|"
    "Number Pad 3|Number Pad Enter",
    "Left Control|Left Windows|Left Alt||||Space||||Right Alt|||Right Control|Left Arrow|"
    "Down Arrow|Right Arrow|Number Pad 0||Number Pad .",
};

// The ISO keys take up places of the ANSI grid: # sits at column 12 of the home row, and the key
// after Left Shift moves Z to column 2. The empty places are counted so that the number pad still
// starts at column 17 in each row that has it.
const Rows kFullSizeIso = {
    kFunctionRowTkl,
    "`|1|2|3|4|5|6|7|8|9|0|-|=|Backspace|Insert|Home|Page Up|Num Lock|Number Pad /|"
    "Number Pad *|Number Pad -",
    "Tab|Q|W|E|R|T|Y|U|I|O|P|[|]|Enter (ISO)|Delete|End|Page Down|Number Pad 7|Number Pad 8|"
    "Number Pad 9|Number Pad +",
    "Caps Lock|A|S|D|F|G|H|J|K|L|;|'|#|||||Number Pad 4|Number Pad 5|Number Pad 6",
    "Left Shift|\\ (ISO)|Z|X|C|V|B|N|M|,|.|/||Right Shift||Up Arrow||Number Pad 1|Number Pad 2|"
    "Number Pad 3|Number Pad Enter",
    "Left Control|Left Windows|Left Alt||||Space||||Right Alt|||Right Control|Left Arrow|"
    "Down Arrow|Right Arrow|Number Pad 0||Number Pad .",
};

// The leading bar leaves column 0 of the top row without a standard name, while 1 stays at column
// 1.
const Rows kSixtyFive = {
    "|1|2|3|4|5|6|7|8|9|0|-|=|Backspace",
    kTabRow,
    "Caps Lock|A|S|D|F|G|H|J|K|L|;|'||Enter",
    "Left Shift|Z|X|C|V|B|N|M|,|.|/||Right Shift|Up Arrow",
    "Left Control|Left Windows|Left Alt||||Space||||Right Alt||Left Arrow|Down Arrow|Right Arrow",
};

const Rows kReference = {
    kFunctionRow,
    kNumberRow,
    kTabRow,
    "Caps Lock||A|S|D|F|G|H|J|K|L|;|'|Enter",
    "Left Shift||Z|X|C|V|B|N|M|,|.|/|Right Shift|Up Arrow",
    "Left Control|Left Windows|Left Alt||||Space||||Right Alt||Left Arrow|Down Arrow|Right Arrow",
};

const QHash<QString, const Rows *> &models()
{
    // Built once, on the first call. The values point at the tables above, so models with the same
    // grid share one.
    static const QHash<QString, const Rows *> table = {
        {"0f00000000e7", &kReference},   {"0a0000011087", &kTenkeyless},
        {"0f0000011187", &kTenkeyless},  {"0f0000011088", &kKnobTenkeyless},
        {"0a0000011096", &kNinetySix},   {"0f0000011098", &kNinetySix},
        {"0a0000011104", &kFullSize},    {"0f0000011108", &kFullSizeIso},
        {"0a0000011061", &kSixtyFive},
    };
    return table;
}

} // namespace

QByteArray standardKeyName(const QString &code, int row, int column)
{
    // An unknown code yields a null pointer, which has to be tested before the row count is read.
    const Rows *rows = models().value(code);
    if (!rows || row < 0 || row >= rows->size() || column < 0)
        return {};
    // Rows differ in length, so the column can only be checked after the split; a place past the
    // end of its row counts as unnamed, like a gap.
    const QList<QByteArray> names = QByteArray((*rows)[row]).split('|');
    if (column >= names.size() || names[column].isEmpty())
        return {};
    return "Key: " + names[column];
}

QByteArray keyName(const QString &code, int row, int column)
{
    const QByteArray name = standardKeyName(code, row, column);
    if (!name.isEmpty())
        return name;
    // Places count from 0 in the code and from 1 in the text: row 0, column 1 becomes "Key at row
    // 1, column 2".
    return QStringLiteral("Key at row %1, column %2").arg(row + 1).arg(column + 1).toUtf8();
}
