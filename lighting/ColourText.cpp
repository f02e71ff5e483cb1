/*
 * Checks the page's colour text and turns it into a colour or the mixed choice; neither function
 * calls the other.
 */
#include "lighting/ColourText.h"

#include <QRegularExpression>

bool isColourText(const QString &text)
{
    static const QRegularExpression hex(QStringLiteral("^#[0-9A-Fa-f]{6}$"));
    return text == QLatin1String("Mix") || hex.match(text).hasMatch();
}

ColourChoice parseColourText(const QString &text)
{
    ColourChoice choice;
    if (!text.contains('#')) {
        choice.mixed = true;
        return choice;
    }
    QString hex = text;
    hex.remove('#');
    // #FF8000 gives 255, 128 and 0; a missing pair reads as 0.
    const int red = int(hex.mid(0, 2).toUInt(nullptr, 16));
    const int green = int(hex.mid(2, 2).toUInt(nullptr, 16));
    const int blue = int(hex.mid(4, 2).toUInt(nullptr, 16));
    choice.colour = QColor(red, green, blue);
    return choice;
}
