// The least any lighting of a cabled keyboard costs on this machine's sound
// server: the program's own loopback backend records the default sink's
// monitor as the program does, and every frame, as long as a cabled
// keyboard's report pause, the thread wakes, takes in every packet that came
// and writes one 520-byte report to a file. No analysis, no effect, no page.
// scripts/measure-lighting-cpu.sh measures it beside the program and cava:
// what the program spends above it is the lighting itself.
//
// Usage: recorder_floor SECONDS [PAUSE_MS [REPORT_FILE]]
//   PAUSE_MS     the pause between frames (default 20, a cabled keyboard's)
//   REPORT_FILE  where the reports go (default /dev/null)
#include "audio/LoopbackBackend.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char **argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    const int pauseMs = argc > 2 ? std::atoi(argv[2]) : 20;
    const char *reportFile = argc > 3 ? argv[3] : "/dev/null";
    if (seconds <= 0 || pauseMs <= 0) {
        std::fprintf(stderr, "usage: recorder_floor SECONDS [PAUSE_MS [REPORT_FILE]]\n");
        return 2;
    }
    auto backend = createPlatformLoopbackBackend();
    StepFailure failure;
    if (!backend->probe() || !backend->initDeviceEnumerator([] { return 0L; }) ||
        !backend->openCapture() || !backend->setReading(LoopbackBackend::ReadMode::Read, failure)) {
        std::fprintf(stderr, "no loopback stream could be opened\n");
        return 1;
    }
    const int out = ::open(reportFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        std::perror(reportFile);
        return 1;
    }
    unsigned char report[520] = {6};
    long frames = 0;
    long packets = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        while (backend->waitForPacket(0)) {
            const uint8_t *data = nullptr;
            uint32_t count = 0;
            if (!backend->getBuffer(data, count) || count == 0)
                break;
            // Something of each packet reaches the report, as a frame would.
            report[8 + packets % 510] = data[0];
            backend->releaseBuffer(count);
            ++packets;
        }
        if (::pwrite(out, report, sizeof report, 0) != ssize_t(sizeof report)) {
            std::perror(reportFile);
            return 1;
        }
        ++frames;
    }
    ::close(out);
    backend->shutdown();
    std::printf("frames %ld, packets %ld\n", frames, packets);
    return 0;
}
