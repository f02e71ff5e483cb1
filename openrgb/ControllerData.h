#pragma once

// The one controller this server offers (the keyboard in use) and its
// serialisation as the controller-data block of protocol versions 0 to 4.

#include "openrgb/SdkProtocol.h"

#include <QByteArray>
#include <QVector>

namespace sdk {

constexpr int32_t kDeviceTypeKeyboard = 5;
constexpr int32_t kZoneTypeMatrix = 2;
constexpr uint32_t kNoLed = 0xFFFFFFFF; // a gap in the matrix map

// Mode flags and colour modes as the protocol numbers them.
constexpr uint32_t kModeHasBrightness = 1u << 4;
constexpr uint32_t kModeHasPerLedColour = 1u << 5;
constexpr uint32_t kModeHasModeSpecificColour = 1u << 6;
constexpr uint32_t kModeManualSave = 1u << 8;
constexpr uint32_t kColourModeNone = 0;
constexpr uint32_t kColourModePerLed = 1;
constexpr uint32_t kColourModeSpecific = 2;

struct Led {
    QByteArray name;
    uint32_t value = 0;
};

struct Zone {
    QByteArray name;
    int32_t type = kZoneTypeMatrix;
    uint32_t height = 0;
    uint32_t width = 0;
    QVector<uint32_t> matrix; // height * width LED indices, kNoLed for gaps
    uint32_t ledCount = 0;
};

struct Controller {
    int32_t type = kDeviceTypeKeyboard;
    QByteArray name, vendor, description, version, serial, location;
    QVector<Mode> modes;
    int32_t activeMode = 0;
    QVector<Zone> zones;
    QVector<Led> leds;
    QVector<uint32_t> colours; // one per LED
};

// The reply body of a controller-data request: data_size (the whole block,
// itself included) and the device data as `version` (0 to 4) lays it out.
QByteArray serialiseController(const Controller &controller, uint32_t version);

} // namespace sdk
