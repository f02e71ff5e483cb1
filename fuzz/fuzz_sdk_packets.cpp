// The RGB SDK server's reading of a client's byte stream: the packet reader,
// fed in pieces of every size, and every reader of a packet body. Nothing may
// read past the bytes given, the reader may never hold more than one header
// and one capped body beyond the piece just fed, and a mode read back must
// write out to the bytes it was read from.
#include "FuzzSupport.h"

#include "openrgb/SdkProtocol.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    startFuzzing(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    using namespace sdk;
    // The first byte picks the piece size, as a socket would split the stream.
    const int piece = 1 + data[0] % 64;
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    const int length = int(size - 1);
    PacketReader reader;
    for (int at = 0; at < length; at += piece) {
        const int n = std::min(piece, length - at);
        reader.feed(bytes + at, n);
        FUZZ_CHECK(reader.buffered() <= kHeaderSize + int(kMaxBodySize) + n);
        Packet packet;
        PacketReader::Result r;
        while ((r = reader.next(&packet)) == PacketReader::Result::Packet) {
            FUZZ_CHECK(packet.body.size() <= int(kMaxBodySize));
            if (const auto leds = readLedUpdate(packet.body))
                FUZZ_CHECK(6 + 4 * leds->size() <= packet.body.size());
            if (const auto zone = readZoneLedUpdate(packet.body))
                FUZZ_CHECK(10 + 4 * zone->colours.size() <= packet.body.size());
            readSingleLed(packet.body);
            FUZZ_CHECK(readClientName(packet.body).size() <= kMaxClientName);
            for (uint32_t version = 0; version <= kServerVersion; ++version) {
                const auto update = readModeUpdate(packet.body, version);
                if (!update)
                    continue;
                Writer again;
                again.u32(0);
                again.i32(update->index);
                writeMode(again, update->mode, version);
                const auto reread = readModeUpdate(again.bytes(), version);
                FUZZ_CHECK(reread && reread->mode.colours == update->mode.colours &&
                           reread->mode.name == update->mode.name &&
                           reread->mode.brightness == update->mode.brightness);
            }
        }
        if (r == PacketReader::Result::Error) {
            FUZZ_CHECK(reader.buffered() == 0);
            break;
        }
    }
    return 0;
}
