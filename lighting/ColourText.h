#pragma once

// The page's colour text: "#" and six hexadecimal digits (red, green, blue;
// unreadable pairs give 0) select that colour, any text without "#" selects
// mixed colours.

#include <QColor>
#include <QString>

// What the page may send: "#" and six hexadecimal digits, or "Mix" for mixed
// colours. Anything else is refused at the door, so the lenient reading of
// parseColourText only ever meets text that passed here.
bool isColourText(const QString &text);

struct ColourChoice {
    bool mixed = false;
    QColor colour;
};
ColourChoice parseColourText(const QString &text);
