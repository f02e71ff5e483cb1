#pragma once

// Standard key names ("Key: Escape", "Key: Space", ...) for the keys of the
// shipped keyboard models, by their place in the model's grid (the rows of
// the layout's Key_Columns section, top row first, places left to right).
// A place the grid alone does not settle (the extra column of a compact
// board, the keys between the right Alt and the right Control, a knob) has no
// standard name; its LED is then called "Key at row R, column C" (from 1).

#include <QByteArray>
#include <QString>

// The standard name of the key at row, column (from 0) of model `code`;
// empty when the grid does not settle which key it is.
QByteArray standardKeyName(const QString &code, int row, int column);

// standardKeyName, or the place for a key without one.
QByteArray keyName(const QString &code, int row, int column);
