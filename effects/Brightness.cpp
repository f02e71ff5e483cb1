/*
 * Scales a frame's key bytes by one process-wide percentage. The value sits in an atomic that is
 * filled from the settings at first use; later reads touch only memory, while a set updates both
 * the atomic and the stored setting.
 */
#include "effects/Brightness.h"

#include "base/Settings.h"
#include "device/LightingReports.h"

#include <QSettings>
#include <algorithm>
#include <atomic>
#include <mutex>

namespace {

constexpr int kFirstKeyByte = 8;
constexpr int kLastKeyByte = 517;
const char *const kKey = "AudioParam/Brightness";

std::atomic<int> g_brightness{kFullBrightness};
std::once_flag g_loaded;

int clampPercent(int percent)
{
    return std::clamp(percent, 0, kFullBrightness);
}

void loadOnce()
{
    // The flag is spent even when the settings do not open or lack the key, so the default then
    // holds until a set.
    std::call_once(g_loaded, [] {
        if (auto settings = openDataSettings()) {
            if (!settings->contains(kKey))
                return;
            bool ok = false;
            const int stored = savedInt(*settings, kKey, &ok);
            // A bad value would dim every frame for good, unseen: the
            // default, said once.
            if (!ok || stored != clampPercent(stored)) {
                logUnusableSetting(kKey, QString::number(kFullBrightness),
                                   settings->value(kKey));
                return;
            }
            g_brightness = stored;
        }
    });
}

} // namespace

void applyBrightness(uint8_t *frame, int percent)
{
    percent = clampPercent(percent);
    if (percent == kFullBrightness)
        return;
    // Adding half the divisor rounds to nearest: at 50 %, 255 gives (12750 + 50) / 100 = 128.
    for (int i = kFirstKeyByte; i <= kLastKeyByte; ++i)
        frame[i] = uint8_t((frame[i] * percent + kFullBrightness / 2) / kFullBrightness);
}

int frameBrightness()
{
    loadOnce();
    return g_brightness;
}

int setFrameBrightness(int percent)
{
    // Loading first spends the once flag, so another thread's first read cannot put the old stored
    // value over the new one.
    loadOnce();
    percent = clampPercent(percent);
    g_brightness = percent;
    storeSetting(kKey, percent);
    return percent;
}
