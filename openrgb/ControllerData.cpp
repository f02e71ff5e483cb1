/*
 * Flattens a Controller into the byte block a client receives, one Writer taking the fields
 * strictly in wire order. Modes go through writeMode and zones through writeZone; both get the
 * protocol version because it decides which fields exist. The mode, zone, LED and colour lists
 * each follow a u16 count.
 */
#include "openrgb/ControllerData.h"

namespace sdk {

namespace {

void writeZone(Writer &out, const Zone &zone, uint32_t version)
{
    out.string(zone.name);
    out.i32(zone.type);
    out.u32(zone.ledCount); // leds_min
    out.u32(zone.ledCount); // leds_max: the zone cannot be resized
    out.u32(zone.ledCount);
    if (zone.matrix.isEmpty()) {
        out.u16(0);
    } else {
        // Length in bytes: 8 for height and width plus 4 per cell, so a 6 by 21 grid gives 8 + 504
        // = 512.
        out.u16(uint16_t(8 + 4 * zone.matrix.size()));
        out.u32(zone.height);
        out.u32(zone.width);
        for (uint32_t v : zone.matrix)
            out.u32(v);
    }
    if (version >= 4)
        out.u16(0); // no segments
}

} // namespace

QByteArray serialiseController(const Controller &c, uint32_t version)
{
    Writer out;
    out.u32(0); // data_size, patched below
    out.i32(c.type);
    out.string(c.name);
    if (version >= 1)
        out.string(c.vendor);
    out.string(c.description);
    out.string(c.version);
    out.string(c.serial);
    out.string(c.location);
    out.u16(uint16_t(c.modes.size()));
    out.i32(c.activeMode);
    for (const Mode &m : c.modes)
        writeMode(out, m, version);
    out.u16(uint16_t(c.zones.size()));
    for (const Zone &z : c.zones)
        writeZone(out, z, version);
    out.u16(uint16_t(c.leds.size()));
    for (const Led &led : c.leds) {
        out.string(led.name);
        out.u32(led.value);
    }
    out.u16(uint16_t(c.colours.size()));
    for (uint32_t colour : c.colours)
        out.u32(colour);
    out.patchU32(0, uint32_t(out.size()));
    return out.bytes();
}

} // namespace sdk
