// Cost of one lighting frame without a sound server: the Gurgling Stream
// effect (type 172) draws from a fixed set of band levels, sends the frame to
// a simulated keyboard (the same code path the running program takes with
// KYREX_SIM_KEYBOARDS) and hands it to the page's upload hand-off; the main
// thread's side of the hand-off (waking, the 30 ms gap, copying the newest
// frame out) runs between frames as the event loop would run it. The message
// itself goes to a counter instead of a socket.
//
// The report pauses (20 ms after a cabled frame, 8 ms after each wireless
// report) are sleeps: they cost no CPU, so the figure to read is the CPU
// column (the whole process's CPU per frame).
//
// Run under callgrind for a repeatable count of instructions per frame:
//   valgrind --tool=callgrind build/bench/bench_frame --benchmark_min_time=2
#include "app/Resources.h"
#include "base/Settings.h"
#include "device/KeyboardRecord.h"
#include "device/hid_sim.h"
#include "effects/Effect.h"
#include "web/FrameUploads.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace {

constexpr const char *kModel = "0f00000000e7";

// The keyboard in use as the program records it, so the effect finds its
// layout; in a private data folder.
class KeyboardInUse
{
public:
    KeyboardInUse()
    {
        qputenv("XDG_DATA_HOME", home.path().toUtf8());
        QDir().mkpath(dataDir());
        const QJsonObject data{{"Uuid", QString("0x") + kModel}, {"Vid", 0x1a2c}, {"Pid", 0x9001}};
        const QJsonObject load{{"Cmd", "ChangeDevice"}, {"CmdId", 1}, {"Data", data}};
        openDataSettings()->setValue(
            "default/Load", QString::fromUtf8(QJsonDocument(load).toJson(QJsonDocument::Compact)));
    }

private:
    QTemporaryDir home;
};

// The lighting interface of one simulated keyboard, opened as the program
// opens it. The backend keeps no copy of the reports, as in the program.
KeyboardRecordPtr openSimKeyboard(bool wireless)
{
    const QByteArray entry = QByteArray(kModel) + ",1a2c,9001," + (wireless ? "wireless" : "cable");
    qputenv("KYREX_SIM_KEYBOARDS", entry);
    static std::shared_ptr<SimHidBackend> backend;
    backend = SimHidBackend::fromEnvironment();
    for (const HidInterfaceInfo &info : backend->enumerate(0x1a2c, 0x9001)) {
        KeyboardRecordPtr record = openPath(*backend, info);
        if (!record)
            continue;
        if (!wireless && record->featureReportLength == 520) {
            record->reportId = 6;
            record->connection = 1;
            return record;
        }
        if (wireless && record->outputReportLength == 20) {
            record->connection = 2;
            return record;
        }
    }
    return nullptr;
}

// Band levels and a level that keep the bars moving.
struct Input {
    float bands[16];
    float level;
};

Input inputFor(int frame)
{
    Input in{};
    for (int i = 0; i < 16; ++i)
        in.bands[i] = 0.5f + 0.4f * std::sin(0.3f * float(frame + i));
    in.level = 6.0f + 5.0f * std::sin(0.2f * float(frame));
    return in;
}

void frameLoop(benchmark::State &state, bool wireless)
{
    KeyboardInUse keyboard;
    const KeyboardRecordPtr record = openSimKeyboard(wireless);
    std::shared_ptr<Effect> effect = createEffect(172);
    if (!record || !effect || !effect->layoutReady) {
        state.SkipWithError("no simulated keyboard or no layout");
        return;
    }
    long uploads = 0;
    auto hand = std::make_shared<FrameUploads>([&uploads](const QByteArray &message) {
        uploads += message.size() == 520;
    });
    effect->setFrameSink(hand);

    int frame = 0;
    for (auto _ : state) {
        const Input in = inputFor(frame++);
        effect->drawFrame(in.bands, 16, record.get(), in.level);
        QCoreApplication::processEvents();
    }
    state.counters["uploads"] = double(uploads);
}

void BM_FrameCable(benchmark::State &state)
{
    frameLoop(state, false);
}
void BM_FrameWireless(benchmark::State &state)
{
    frameLoop(state, true);
}

} // namespace

BENCHMARK(BM_FrameCable)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameWireless)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    initKyrexResources();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
