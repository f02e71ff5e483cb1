#pragma once

// The byte level of the RGB SDK network protocol: the 16-byte packet header,
// the incremental packet reader with its size cap, a little-endian writer, and
// readers for the bodies clients send. Plain C++ and Qt containers only: no
// sockets, so every piece is unit-tested and fuzzed on its own.
//
// Wire rules: every number is little-endian; a string is a u16 length that
// counts the terminating NUL, then the bytes and the NUL; a colour is a u32
// 0x00BBGGRR (red in the lowest byte).

#include <QByteArray>
#include <QString>
#include <QVector>
#include <cstdint>
#include <optional>

namespace sdk {

// The highest protocol version this server speaks; a client gets the lower of
// its own and this one.
constexpr uint32_t kServerVersion = 4;
constexpr int kHeaderSize = 16;
// The largest packet body accepted. The largest legal packet a client sends
// for a keyboard of at most 170 keys is an LED update of 6 + 4 * 170 = 686
// bytes; a mode update with a few colours, a client name or a profile name is
// smaller still. Anything beyond this is not a packet of ours and ends the
// connection before a byte of it is stored.
constexpr uint32_t kMaxBodySize = 4096;
// Longest client name kept (longer names are cut).
constexpr int kMaxClientName = 64;

enum PacketId : uint32_t {
    RequestControllerCount = 0,
    RequestControllerData = 1,
    RequestProtocolVersion = 40,
    SetClientName = 50,
    DeviceListUpdated = 100,
    RequestProfileList = 150,
    RequestPluginList = 200,
    ResizeZone = 1000,
    UpdateLeds = 1050,
    UpdateZoneLeds = 1051,
    UpdateSingleLed = 1052,
    SetCustomMode = 1100,
    UpdateMode = 1101,
    SaveMode = 1102,
};

struct Packet {
    uint32_t device = 0;
    uint32_t id = 0;
    QByteArray body;
};

// Cuts a byte stream into packets. feed() appends what arrived; next() gives
// the packets one at a time. A header without the magic "ORGB" or announcing
// a body over kMaxBodySize is an error, after which the reader stays failed
// (the connection is to be closed): nothing of such a stream is buffered.
class PacketReader
{
public:
    enum class Result { NeedMore, Packet, Error };
    void feed(const char *data, int size);
    Result next(Packet *packet);
    const QString &error() const { return error_; }
    // Bytes held waiting for the rest of a packet (at most one header and one
    // capped body).
    int buffered() const { return buffer_.size(); }

private:
    QByteArray buffer_;
    QString error_;
};

class Writer
{
public:
    void u16(uint16_t v);
    void u32(uint32_t v);
    void i32(int32_t v) { u32(uint32_t(v)); }
    // Length with the NUL, the bytes, the NUL; cut to what a u16 length holds.
    void string(const QByteArray &text);
    // Writes v at byte `at` (for sizes known only at the end).
    void patchU32(int at, uint32_t v);
    int size() const { return bytes_.size(); }
    const QByteArray &bytes() const { return bytes_; }

private:
    QByteArray bytes_;
};

// A whole packet: header and body.
QByteArray makePacket(uint32_t device, uint32_t id, const QByteArray &body);

// Reads the body of a client packet; every count is checked against the bytes
// there before it is used. Bounded reads fail with nullopt.
class BodyReader
{
public:
    explicit BodyReader(const QByteArray &body) : data_(body) {}
    bool u16(uint16_t *v);
    bool u32(uint32_t *v);
    bool i32(int32_t *v);
    bool string(QByteArray *text);
    int remaining() const { return data_.size() - pos_; }

private:
    const QByteArray &data_;
    int pos_ = 0;
};

// 1050: data_size, u16 count, colours.
std::optional<QVector<uint32_t>> readLedUpdate(const QByteArray &body);
struct ZoneLedUpdate {
    uint32_t zone = 0;
    QVector<uint32_t> colours;
};
// 1051: data_size, u32 zone, u16 count, colours.
std::optional<ZoneLedUpdate> readZoneLedUpdate(const QByteArray &body);
struct SingleLed {
    int32_t index = 0;
    uint32_t colour = 0;
};
// 1052: i32 index, colour.
std::optional<SingleLed> readSingleLed(const QByteArray &body);

// One mode as the controller data and the mode updates carry it.
struct Mode {
    QByteArray name;
    int32_t value = 0;
    uint32_t flags = 0;
    uint32_t speedMin = 0, speedMax = 0;
    uint32_t brightnessMin = 0, brightnessMax = 0; // version 3 on
    uint32_t coloursMin = 0, coloursMax = 0;
    uint32_t speed = 0;
    uint32_t brightness = 0; // version 3 on
    uint32_t direction = 0;
    uint32_t colourMode = 0;
    QVector<uint32_t> colours;
};
void writeMode(Writer &out, const Mode &mode, uint32_t version);

struct ModeUpdate {
    int32_t index = 0;
    Mode mode;
};
// 1101 and 1102: data_size, i32 mode index, mode data of `version`.
std::optional<ModeUpdate> readModeUpdate(const QByteArray &body, uint32_t version);

// 50: the name up to its NUL, cut to kMaxClientName characters, control
// characters dropped (it is shown on the page and written to the log).
QString readClientName(const QByteArray &body);

} // namespace sdk
