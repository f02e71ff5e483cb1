/*
 * Translates between the byte stream of a client and the structures the server works with.
 * Incoming bytes enter PacketReader through feed, and next cuts off one packet at a time; the body
 * then goes to the read function for its packet id, which walks it with a BodyReader and returns
 * nothing if a field is cut short. Outgoing data is collected in a Writer and framed by
 * makePacket. Field order and version tests in writeMode and readModeUpdate have to stay in step.
 */
#include "openrgb/SdkProtocol.h"

#include <QtEndian>
#include <cstring>

namespace sdk {

namespace {

const char kMagic[4] = {'O', 'R', 'G', 'B'};

uint32_t readLe32(const char *p)
{
    return qFromLittleEndian<quint32>(reinterpret_cast<const uchar *>(p));
}

} // namespace

void PacketReader::feed(const char *data, int size)
{
    if (error_.isEmpty() && size > 0)
        buffer_.append(data, size);
}

// One feed may bring several packets or part of one, so call this until it stops returning Packet.
// NeedMore consumes nothing, and the header is parsed again next time.
PacketReader::Result PacketReader::next(Packet *packet)
{
    if (!error_.isEmpty())
        return Result::Error;
    if (buffer_.size() < kHeaderSize)
        return Result::NeedMore;
    if (std::memcmp(buffer_.constData(), kMagic, 4) != 0) {
        error_ = QStringLiteral("no ORGB magic");
        buffer_.clear();
        return Result::Error;
    }
    const uint32_t size = readLe32(buffer_.constData() + 12);
    // Checked before waiting for the body, so an oversized announcement fails at once. It also
    // keeps the sum and the int casts below from overflowing.
    if (size > kMaxBodySize) {
        error_ = QStringLiteral("packet of %1 bytes over the limit of %2").arg(size).arg(kMaxBodySize);
        buffer_.clear();
        return Result::Error;
    }
    // A body of 686 bytes needs 702 in the buffer, header included.
    if (uint32_t(buffer_.size()) < kHeaderSize + size)
        return Result::NeedMore;
    packet->device = readLe32(buffer_.constData() + 4);
    packet->id = readLe32(buffer_.constData() + 8);
    packet->body = buffer_.mid(kHeaderSize, int(size));
    buffer_.remove(0, kHeaderSize + int(size));
    return Result::Packet;
}

void Writer::u16(uint16_t v)
{
    const char b[2] = {char(v & 0xFF), char(v >> 8)};
    bytes_.append(b, 2);
}

void Writer::u32(uint32_t v)
{
    char b[4];
    qToLittleEndian<quint32>(v, reinterpret_cast<uchar *>(b));
    bytes_.append(b, 4);
}

void Writer::string(const QByteArray &text)
{
    // At most 65534 bytes stay, so that the length with the NUL still fits a u16. "Off" is sent as
    // length 4, three letters and the NUL.
    const QByteArray cut = text.left(0xFFFE);
    u16(uint16_t(cut.size() + 1));
    bytes_.append(cut);
    bytes_.append('\0');
}

// Overwrites in place: the four bytes at `at` must have been written already.
void Writer::patchU32(int at, uint32_t v)
{
    qToLittleEndian<quint32>(v, reinterpret_cast<uchar *>(bytes_.data() + at));
}

QByteArray makePacket(uint32_t device, uint32_t id, const QByteArray &body)
{
    Writer w;
    // Reading and writing the magic in the same byte order puts the letters out unchanged on any
    // host.
    w.u32(readLe32(kMagic));
    w.u32(device);
    w.u32(id);
    w.u32(uint32_t(body.size()));
    return w.bytes() + body;
}

bool BodyReader::u16(uint16_t *v)
{
    if (remaining() < 2)
        return false;
    *v = qFromLittleEndian<quint16>(reinterpret_cast<const uchar *>(data_.constData() + pos_));
    pos_ += 2;
    return true;
}

bool BodyReader::u32(uint32_t *v)
{
    if (remaining() < 4)
        return false;
    *v = readLe32(data_.constData() + pos_);
    pos_ += 4;
    return true;
}

bool BodyReader::i32(int32_t *v)
{
    // The temporary leaves *v untouched when the read fails.
    uint32_t u = 0;
    if (!u32(&u))
        return false;
    *v = int32_t(u);
    return true;
}

bool BodyReader::string(QByteArray *text)
{
    uint16_t length = 0;
    if (!u16(&length) || remaining() < length)
        return false;
    QByteArray raw = data_.mid(pos_, length);
    // Moves by the announced length, not to the first NUL, so the next field is found even if
    // bytes follow the NUL. A text without a NUL is taken whole.
    pos_ += length;
    const int nul = raw.indexOf('\0');
    *text = nul < 0 ? raw : raw.left(nul);
    return true;
}

namespace {

bool readColours(BodyReader &in, QVector<uint32_t> *colours)
{
    uint16_t count = 0;
    // Tested before the resize: with 11 bytes left, 11 / 4 = 2, so a count of 3 is refused. The
    // reads in the loop therefore cannot run short.
    if (!in.u16(&count) || in.remaining() / 4 < count)
        return false;
    colours->resize(count);
    for (uint16_t i = 0; i < count; ++i)
        in.u32(&(*colours)[i]);
    return true;
}

} // namespace

std::optional<QVector<uint32_t>> readLedUpdate(const QByteArray &body)
{
    BodyReader in(body);
    uint32_t dataSize = 0;
    QVector<uint32_t> colours;
    // data_size is read only to get past it; the count and the bytes present decide how much is
    // taken.
    if (!in.u32(&dataSize) || !readColours(in, &colours))
        return std::nullopt;
    return colours;
}

std::optional<ZoneLedUpdate> readZoneLedUpdate(const QByteArray &body)
{
    BodyReader in(body);
    uint32_t dataSize = 0;
    ZoneLedUpdate update;
    if (!in.u32(&dataSize) || !in.u32(&update.zone) || !readColours(in, &update.colours))
        return std::nullopt;
    return update;
}

// This body has no data_size in front. The index is passed on as sent, because the number of LEDs
// is not known here.
std::optional<SingleLed> readSingleLed(const QByteArray &body)
{
    BodyReader in(body);
    SingleLed led;
    if (!in.i32(&led.index) || !in.u32(&led.colour))
        return std::nullopt;
    return led;
}

void writeMode(Writer &out, const Mode &mode, uint32_t version)
{
    out.string(mode.name);
    out.i32(mode.value);
    out.u32(mode.flags);
    out.u32(mode.speedMin);
    out.u32(mode.speedMax);
    // From version 3 on, brightness appears in two places: its limits here and its current value
    // after the speed. A reader assuming another version would take brightnessMin for coloursMin.
    if (version >= 3) {
        out.u32(mode.brightnessMin);
        out.u32(mode.brightnessMax);
    }
    out.u32(mode.coloursMin);
    out.u32(mode.coloursMax);
    out.u32(mode.speed);
    if (version >= 3)
        out.u32(mode.brightness);
    out.u32(mode.direction);
    out.u32(mode.colourMode);
    out.u16(uint16_t(mode.colours.size()));
    for (uint32_t c : mode.colours)
        out.u32(c);
}

std::optional<ModeUpdate> readModeUpdate(const QByteArray &body, uint32_t version)
{
    BodyReader in(body);
    uint32_t dataSize = 0;
    ModeUpdate update;
    Mode &m = update.mode;
    // The && chain is the wire order, and the first failed read stops the rest.
    bool ok = in.u32(&dataSize) && in.i32(&update.index) && in.string(&m.name) &&
              in.i32(&m.value) && in.u32(&m.flags) && in.u32(&m.speedMin) && in.u32(&m.speedMax);
    if (ok && version >= 3)
        ok = in.u32(&m.brightnessMin) && in.u32(&m.brightnessMax);
    ok = ok && in.u32(&m.coloursMin) && in.u32(&m.coloursMax) && in.u32(&m.speed);
    if (ok && version >= 3)
        ok = in.u32(&m.brightness);
    ok = ok && in.u32(&m.direction) && in.u32(&m.colourMode) && readColours(in, &m.colours);
    if (!ok)
        return std::nullopt;
    return update;
}

QString readClientName(const QByteArray &body)
{
    const int nul = body.indexOf('\0');
    const QString text = QString::fromUtf8(nul < 0 ? body : body.left(nul));
    QString name;
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            continue;
        name.append(c);
        // Counts only the characters kept, in UTF-16 units. Trimming comes after the cut, so outer
        // spaces use up part of the 64.
        if (name.size() >= kMaxClientName)
            break;
    }
    return name.trimmed();
}

} // namespace sdk
