// Runs the capture object on the program's loopback source with an effect
// selected but no frames drawn, for a number of seconds, so that the process's
// own CPU use while capturing and analysing can be measured from outside
// (scripts/measure-cpu.sh). With --stopped the capture object is created but
// capture is never started.
//
// Usage: capture_load SECONDS [--stopped]
#include "lighting/MusicCapture.h"
#include "effects/Effect.h"

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    const bool stopped = argc > 2 && std::strcmp(argv[2], "--stopped") == 0;

    std::atomic<long> triggers{0};
    CaptureHooks hooks;
    hooks.createEffect = [](quint16) { return std::make_shared<Effect>(); };
    hooks.drawThreadBusy = [] { return false; };
    hooks.draw = [&](std::shared_ptr<Effect>) { ++triggers; };
    MusicCapture client(createLoopbackBackend(), hooks);
    if (!client.hasAudioClient()) {
        std::fprintf(stderr, "no loopback stream could be opened\n");
        return 1;
    }
    if (!stopped)
        client.setEffect(170);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const AnalysisSnapshot last = client.snapshot();
    std::printf("draw triggers %ld, last level %.4f, bands %d\n", triggers.load(), last.signalLevel,
                int(last.bandCount));
    std::fflush(stdout);
    // Leave without the stop wait; the process ends here.
    std::_Exit(0);
}
