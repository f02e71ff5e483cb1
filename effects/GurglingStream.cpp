/*
 * Turns the level into bars that travel across the key columns. initLayout loads the columns and a
 * history of one height per column. For each frame drawFrame takes a height at most one key from
 * the last, pushes it in at the front, paints the columns from the history and sends the result.
 * layoutLock guards the lists against releaseLayout.
 */
#include "effects/GurglingStream.h"

#include "effects/BarMath.h"

#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstring>

GurglingStream::GurglingStream()
{
    buildPalette();
}

static KeyGroup readColumn(const QStringList &pieces)
{
    KeyGroup column;
    for (const QString &piece : pieces) {
        bool ok = false;
        const quint16 value = unsignedNumber(piece, &ok);
        // A piece's index is its height in the column, so an unusable one is replaced, not
        // dropped. Offsets above 32767 count as unusable, since qint16 would turn 40000 into
        // -25536.
        column.append(ok && value <= 32767 ? qint16(value)
                                           : GurglingStream::kPlaceholder);
    }
    return column;
}

void GurglingStream::initLayout()
{
    auto reader = openCurrentLayout();
    if (!reader)
        return;
    const int count = groupCount(*reader, "Key_Rows");
    LayoutSection section;
    for (int i = 1; i <= count; ++i)
        section.append(readColumn(readList(*reader, "Key_Rows", i)));

    std::lock_guard<std::mutex> locker(layoutLock);
    if (count > 0)
        layoutSections.append(section);
    columnHistory = QByteArray(count, char(1));
    columns = layoutSections.isEmpty() ? QVector<KeyGroup>() : layoutSections.first();
    // groupCount can return 256, which would wrap to 0 in a quint8, hence the limit of 255.
    if (reader->contains("Clouds_Rise_And_Snow_Fly/Index_numble"))
        columnHeight = quint8(std::min(groupCount(*reader, "Clouds_Rise_And_Snow_Fly"), 255));
    else if (reader->contains("Key_Columns/Index_numble"))
        columnHeight = quint8(std::min(groupCount(*reader, "Key_Columns"), 255));
    layoutReady = true;
}

void GurglingStream::releaseLayout()
{
    // Give a frame in progress time to finish before the lists go. An effect
    // being disposed of has no frame left (its last holder is gone), so the
    // main thread is not stalled on every effect switch.
    if (aliveMark == kAliveMark)
        QThread::msleep(200);
    std::lock_guard<std::mutex> locker(layoutLock);
    layoutSections.clear();
    columns.clear();
}

// The level modulo the column height (held below it at any sensitivity but
// the middle one), approached by one key per frame.
double GurglingStream::nextHeight(float Indb) const
{
    const double n = columnHeight;
    const double x = Indb;
    // At the middle sensitivity with height 5, level 13 gives 13 - 5 * 2 = 3. A height of 0 skips
    // the division.
    double target = sensitivity() != kDefaultSensitivity ? holdLevel(x, columnHeight)
                    : n > 0                              ? x - n * std::trunc(x / n)
                                                         : x;
    // A NaN would fall through both comparisons below and reach the cast to int in drawFrame; as 0
    // it lets the bar sink by one key.
    if (!std::isfinite(target))
        target = 0.0;
    double h = target;
    if (target > lastHeight)
        h = lastHeight + 1;
    else if (target < lastHeight)
        h = lastHeight - 1;
    return h < 0 ? 0.0 : h;
}

void GurglingStream::drawFrame(const float *, quint8 count, KeyboardRecord *Hid,
                                            float Indb)
{
    std::memset(frame, 0, sizeof frame);
    device = Hid;
    if (count == 0) {
        clearKeyboard();
        return;
    }
    {
        std::lock_guard<std::mutex> locker(layoutLock);
        if (!layoutReady || layoutSections.isEmpty())
            return;
        const double h = nextHeight(Indb);
        if (!columnHistory.isEmpty())
            columnHistory.chop(1);
        columnHistory.prepend(char(quint8(int(h))));
        lastHeight = h;
        // The history has already moved on when this frame is skipped; the palette has not, since
        // barColour comes later.
        if (h == 0.0 && amdPacing)
            return;
        paintColumns(barColour());
    }
    sendFrame(frame, device);
}

GurglingStream::Colour GurglingStream::barColour()
{
    if (!mixedColour)
        return {effectColour[0], effectColour[1], effectColour[2]};
    rotatePalette(1);
    const QColor c = paletteColour(0);
    return {uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue())};
}

void GurglingStream::paintColumns(const Colour &colour)
{
    // Behind the wireless receiver every distinct colour costs reports, so
    // full bars go without the brighter top key there.
    const bool flat = isWireless(device) && !peakOnly;
    const int columnCount = quint8(columns.size());
    for (int c = 0; c < columnCount; ++c) {
        const KeyGroup &column = columns[c];
        const int bar = c < columnHistory.size() ? quint8(columnHistory[c]) : 0;
        for (int i = 0; i < bar && i < column.size(); ++i) {
            if (column[i] < 0)
                continue;
            // With bar 3, keys 0 and 1 get 1.0 (0 with peakOnly) and key 2 gets 1.3. A bar taller
            // than its column ends before its top key, so none is brighter.
            float factor = i + 1 == bar ? kTopFactor : (peakOnly ? 0.0f : 1.0f);
            if (flat)
                factor = 1.0f;
            paintKey(column[i], colour, factor);
        }
    }
}

void GurglingStream::paintKey(qint16 offset, const Colour &colour, float factor)
{
    if (!keyInFrame(offset))
        return;
    for (int k = 0; k < 3; ++k) {
        const float value = float(colour.rgb[k]) * factor;
        // A component of 200 at factor 1.3 is held at 255 instead of wrapping round.
        frame[offset + k] = uint8_t(std::min(int(value), 255));
    }
}
