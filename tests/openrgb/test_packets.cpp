// The packet reader and the readers of client packet bodies: whole, split
// and hostile input.

#include "openrgb/SdkProtocol.h"

#include <gtest/gtest.h>

#include <QList>

using namespace sdk;

namespace {

// A header alone, without a body, so a test can announce a size that no bytes back up.
QByteArray header(uint32_t device, uint32_t id, uint32_t size)
{
    Writer w;
    // Written low byte first, 4F 52 47 42, which is the text "ORGB" on the wire.
    w.u32(0x4247524F); // "ORGB"
    w.u32(device);
    w.u32(id);
    w.u32(size);
    return w.bytes();
}

} // namespace

TEST(PacketReader, PacketsWholeSplitAndBackToBack)
{
    // The explicit length 4 is needed: without it the QByteArray would end at the first zero byte
    // of the version number.
    const QByteArray stream = makePacket(0, RequestProtocolVersion, QByteArray("\x04\0\0\0", 4)) +
                              makePacket(3, SetClientName, "me") + makePacket(0, 0, {});
    EXPECT_EQ(stream.left(4), QByteArray("ORGB"));
    // The stream is 54 bytes: packets of 20, 18 and 16. Step 1 cuts everywhere, 7 cuts inside the
    // headers, 16 first delivers a header without its body, and the last step delivers all three
    // packets in one feed.
    for (int step : {1, 7, 16, int(stream.size())}) {
        PacketReader reader;
        QList<Packet> got;
        for (int at = 0; at < stream.size(); at += step) {
            reader.feed(stream.constData() + at, std::min(step, int(stream.size()) - at));
            Packet p;
            // One feed can complete several packets, so the reader is drained until it has no
            // more.
            while (reader.next(&p) == PacketReader::Result::Packet)
                got << p;
        }
        ASSERT_EQ(got.size(), 3) << step;
        EXPECT_EQ(got[0].id, uint32_t(RequestProtocolVersion));
        EXPECT_EQ(got[1].device, 3u);
        EXPECT_EQ(got[1].body, QByteArray("me"));
        EXPECT_TRUE(got[2].body.isEmpty());
        EXPECT_EQ(reader.buffered(), 0);
    }
}

TEST(PacketReader, RefusesBadMagicAndOversizeBeforeBuffering)
{
    const QByteArray badMagic = QByteArray("GET / HTTP/1.1\r\n\r\n");
    // One byte over the cap and no body at all: the error has to come from the header alone,
    // before a body is waited for.
    const QByteArray oversize = header(0, UpdateLeds, kMaxBodySize + 1);
    for (const QByteArray &bytes : {badMagic, oversize}) {
        PacketReader reader;
        reader.feed(bytes.constData(), bytes.size());
        Packet p;
        EXPECT_EQ(reader.next(&p), PacketReader::Result::Error);
        EXPECT_FALSE(reader.error().isEmpty());
        // An error is final. Later bytes are dropped, not collected, and next() goes on reporting
        // it.
        reader.feed("more", 4);
        EXPECT_EQ(reader.buffered(), 0);
        EXPECT_EQ(reader.next(&p), PacketReader::Result::Error);
    }
    // The cap itself is a legal size.
    PacketReader reader;
    const QByteArray atCap = header(0, SetClientName, kMaxBodySize);
    reader.feed(atCap.constData(), atCap.size());
    Packet p;
    // With exactly kMaxBodySize announced the reader asks for the body instead of failing, so the
    // limit is inclusive.
    EXPECT_EQ(reader.next(&p), PacketReader::Result::NeedMore);
}

TEST(PacketBodies, CountsAreCheckedAgainstTheBytes)
{
    Writer leds;
    // The size field counts itself: 4 + 2 for the count + 2 * 4 for the colours = 14.
    leds.u32(14);
    leds.u16(2);
    leds.u32(0x000000FF);
    leds.u32(0x00FF0000);
    const auto ok = readLedUpdate(leds.bytes());
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, (QVector<uint32_t>{0xFF, 0xFF0000}));
    // Two colours need eight bytes and only seven are left, so the whole update is refused and not
    // shortened to one colour.
    EXPECT_FALSE(readLedUpdate(leds.bytes().chopped(1)));

    Writer lying; // claims 65535 colours, carries one
    // The size is right for what follows, 4 + 2 + 4 = 10; only the count is false.
    lying.u32(10);
    lying.u16(0xFFFF);
    lying.u32(1);
    EXPECT_FALSE(readLedUpdate(lying.bytes()));

    Writer zone;
    zone.u32(18);
    zone.u32(0);
    zone.u16(1);
    zone.u32(0x123456);
    const auto z = readZoneLedUpdate(zone.bytes());
    ASSERT_TRUE(z);
    EXPECT_EQ(z->colours, QVector<uint32_t>{0x123456});
    // Nine bytes end in the middle of the two-byte count, which starts at byte 8.
    EXPECT_FALSE(readZoneLedUpdate(zone.bytes().left(9)));

    EXPECT_FALSE(readSingleLed(QByteArray(7, '\0')));
    EXPECT_TRUE(readSingleLed(QByteArray(8, '\0')));
}

TEST(PacketBodies, ModeUpdateOfEachVersion)
{
    Mode m;
    m.name = "Static";
    m.value = 1;
    m.flags = 0x40;
    m.brightnessMax = 100;
    m.brightness = 60;
    m.coloursMin = m.coloursMax = 1;
    m.colourMode = 2;
    m.colours = {0x00FF8000};
    for (uint32_t version : {0u, 3u, 4u}) {
        Writer body;
        body.u32(0);
        body.i32(1);
        writeMode(body, m, version);
        const auto update = readModeUpdate(body.bytes(), version);
        ASSERT_TRUE(update) << version;
        EXPECT_EQ(update->index, 1);
        EXPECT_EQ(update->mode.name, QByteArray("Static"));
        EXPECT_EQ(update->mode.colours, m.colours);
        // Before version 3 the brightness is not sent, so the 60 set above is lost and the field
        // reads as 0.
        EXPECT_EQ(update->mode.brightness, version >= 3 ? 60u : 0u);
        // Every cut is refused, never read past the end.
        for (int cut = 0; cut < body.size(); ++cut)
            EXPECT_FALSE(readModeUpdate(body.bytes().left(cut), version)) << cut;
    }
}

TEST(PacketBodies, ClientNameIsCutAndCleaned)
{
    // 14 letters, a zero byte and 4 more make 19. The length is given so that the bytes behind the
    // zero really reach the reader, which must stop there.
    EXPECT_EQ(readClientName(QByteArray("Home Assistant\0junk", 19)), QString("Home Assistant"));
    // Only the control bytes 0x01 and 0x1b are removed; the printable rest of the escape sequence
    // stays.
    EXPECT_EQ(readClientName(QByteArray("a\x01\x1b[2Jb")), QString("a[2Jb"));
    EXPECT_EQ(readClientName(QByteArray(500, 'x')).size(), kMaxClientName);
}
