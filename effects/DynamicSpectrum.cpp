#include "effects/DynamicSpectrum.h"

#include "effects/BarMath.h"
#include "effects/Sensitivity.h"

#include <algorithm>

namespace {

constexpr int kLitSum = 20; // a key counts as lit above this sum of red, green and blue

void clearTable(
    qint16 (&table)[DynamicSpectrum::kTableRows][DynamicSpectrum::kTableColumns])
{
    for (auto &row : table)
        std::fill(std::begin(row), std::end(row), qint16(-1));
}

} // namespace

DynamicSpectrum::DynamicSpectrum(PictureEngine *engine) : engine(engine)
{
    for (int k = 0; k < kTableColumns; ++k)
        columnBins[k] = k * (255 / gridColumns);
    const int rowStep = 62 / gridRows;
    for (int i = 0; i < kTableRows; ++i)
        rowLevels[i] = int(float(rowStep * i) + 2.0f + float(rowStep) * 0.5f);
    clearTable(keyTable);
}

void DynamicSpectrum::initLayout()
{
    qint16 table[kTableRows][kTableColumns];
    clearTable(table);
    int count = 0;
    auto reader = openCurrentLayout();
    if (reader) {
        const int rows = std::min(groupCount(*reader, "Key_Columns"), kTableRows);
        for (int i = 0; i < rows; ++i) {
            const QStringList pieces = readList(*reader, "Key_Columns", i + 1);
            for (int k = 0; k < pieces.size() && k < kTableColumns; ++k) {
                table[i][k] = signedNumber(pieces[k]);
                if (table[i][k] > 0)
                    ++count;
            }
        }
    }
    std::lock_guard<std::mutex> locker(layoutLock);
    std::copy(&table[0][0], &table[0][0] + kTableRows * kTableColumns, &keyTable[0][0]);
    keyCount = count;
    layoutReady = reader != nullptr;
}

void DynamicSpectrum::drawFrame(const float *, quint8, KeyboardRecord *Hid, float)
{
    device = Hid;
    // A new effect starts from dark keys; from then on every frame is a
    // picture. (A dark frame every few hundred milliseconds made the keys
    // blink during music; silence still darkens them, as the picture goes
    // black.)
    if (!started) {
        started = true;
        clearKeyboard();
        return;
    }
    int lit = 0;
    bool dark = true;
    {
        std::lock_guard<std::mutex> locker(layoutLock);
        lit = paintKeys(dark);
    }
    steerGain(lit);
    // A black picture is this effect's silence: the idle look shows (dark
    // keys by default; a frame with every key black would send nothing to a
    // wireless receiver, so the keys would keep the last picture).
    if (dark && keyCount > 0)
        showIdle(device);
    else
        sendFrame(frame, device);
}

// Copies the sampled cells into the frame; the number of lit keys, and
// whether every key is black. Bytes that no key names keep what they held.
int DynamicSpectrum::paintKeys(bool &dark)
{
    int lit = 0;
    dark = true;
    engine->withShownGrid([&](const PictureEngine::Grid &grid) {
        for (int i = 0; i < gridRows; ++i) {
            for (int k = 0; k < gridColumns; ++k) {
                const int o = keyTable[i][k];
                // -1 where there is no key; a user's layout may also name
                // offsets outside the key area (past the frame, the report
                // header, the single-colour marker).
                if (!keyInFrame(o))
                    continue;
                const uint32_t w = grid[rowLevels[i] * PictureEngine::kColumns + columnBins[k]];
                frame[o] = uint8_t(picture::redOf(w));
                frame[o + 1] = uint8_t(picture::greenOf(w));
                frame[o + 2] = uint8_t(picture::blueOf(w));
                dark = dark && w == 0;
                if (picture::redOf(w) + picture::greenOf(w) + picture::blueOf(w) > kLitSum)
                    ++lit;
            }
        }
    });
    return lit;
}

void DynamicSpectrum::steerGain(int lit)
{
    int g = engine->gain();
    if (uint32_t(g) > uint32_t(kMaxSteeredGain))
        g = kMaxSteeredGain;
    const LitShare share = litShareBounds(sensitivity());
    if (lit > keyCount * share.high)
        engine->setGain(std::max(0, g - kGainStep));
    else if (lit < keyCount * share.low)
        engine->setGain(std::min(g + kGainStep, kMaxSteeredGain));
}
