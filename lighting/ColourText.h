#pragma once

// The page's colour text: "#" and six hexadecimal digits (red, green, blue;
// unreadable pairs give 0) select that colour, any text without "#" selects
// mixed colours.

#include <QColor>
#include <QString>

struct ColourChoice {
    bool mixed = false;
    QColor colour;
};
ColourChoice parseColourText(const QString &text);
