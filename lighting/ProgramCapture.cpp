// The program's own capture object: the platform's loopback, the effect
// factory, the draw thread and the display engine, wired together once.
#include "lighting/MusicCapture.h"

#include "audio/PacketEngine.h"
#include "effects/Effect.h"
#include "lighting/DrawThread.h"

#include <algorithm>
#include <iterator>

// The drawing hooks look up the draw thread each time they are called, while the engine pointer is
// fetched once, here. The answer of drawHere goes back unchanged, because false tells the caller
// to hand the frame to draw instead.
CaptureHooks CaptureHooks::program()
{
    CaptureHooks hooks;
    hooks.createEffect = [](quint16 type) { return ::createEffect(type); };
    hooks.drawThreadBusy = [] { return DrawThread::instance()->isBusy(); };
    hooks.draw = [](std::shared_ptr<Effect> effect) {
        DrawThread::instance()->startFrame(std::move(effect));
    };
    hooks.drawHere = [](std::shared_ptr<Effect> effect) {
        return DrawThread::instance()->drawHere(std::move(effect));
    };
    hooks.darken = [](std::shared_ptr<Effect> effect) {
        DrawThread::instance()->darken(std::move(effect));
    };
    hooks.waitDrawIdle = [](int timeoutMs) {
        return DrawThread::instance()->waitIdle(timeoutMs);
    };
    hooks.engine = pictureEngine();
    return hooks;
}

MusicCapture *MusicCapture::instance()
{
    // A local static is initialised once even when two threads arrive together. The object is
    // never deleted, so the raw pointer captured by the analysis callback below stays valid.
    static MusicCapture *client = create();
    return client;
}

MusicCapture *MusicCapture::create()
{
    auto *client = new MusicCapture(createLoopbackBackend(), CaptureHooks::program());
    DrawThread::setProgramAnalysis([client] {
        const AnalysisSnapshot snapshot = client->snapshot();
        DrawInput input;
        input.signalLevel = snapshot.signalLevel;
        input.bandCount = snapshot.bandCount;
        // Copies the whole band array whatever bandCount says, so DrawInput needs room for at
        // least as many bands as the snapshot.
        std::copy(std::begin(snapshot.bandLevels), std::end(snapshot.bandLevels),
                  input.bandLevels);
        return input;
    });
    return client;
}
