// A frame waiting on the keyboard (the report write and its pause) must never
// hold up a keyboard change, which reloads the effect's layout on the main
// thread.
#include "EffectTestSupport.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <thread>

namespace {

// Holds every feature report until opened.
class GatedConnection : public RecordingConnection
{
public:
    int setFeature(const uint8_t *data, size_t length) override
    {
        std::unique_lock<std::mutex> locker(gateLock);
        entered = true;
        changed.notify_all();
        changed.wait(locker, [this] { return opened; });
        locker.unlock();
        return RecordingConnection::setFeature(data, length);
    }
    void waitEntered()
    {
        std::unique_lock<std::mutex> locker(gateLock);
        changed.wait(locker, [this] { return entered; });
    }
    void open()
    {
        std::lock_guard<std::mutex> locker(gateLock);
        opened = true;
        changed.notify_all();
    }

private:
    std::mutex gateLock;
    std::condition_variable changed;
    bool entered = false;
    bool opened = false;
};

TEST(EffectWaits, KeyboardChangeGoesThroughWhileAFrameIsBeingWritten)
{
    static constexpr float bands[3] = {0.1f, 0.2f, 0.3f};
    KeyboardInUse keyboard("0f00000000e7");
    for (quint16 type : {169, 172, 173}) {
        auto effect = createEffect(type);
        ASSERT_TRUE(effect) << type;
        KeyboardRecordPtr record = makeCableRecord();
        auto *gate = new GatedConnection;
        gate->lengths = {65, 65, 520};
        record->handle.reset(gate);

        std::thread drawer([&] { effect->drawFrame(bands, 3, record.get(), 12.5f); });
        gate->waitEntered();

        // The change runs beside the held frame; a generous bound only keeps
        // a lock-up from hanging the suite.
        std::mutex doneLock;
        std::condition_variable doneChanged;
        bool done = false;
        std::thread change([&] {
            effect->releaseLayout();
            effect->initLayout();
            std::lock_guard<std::mutex> locker(doneLock);
            done = true;
            doneChanged.notify_all();
        });
        bool finishedFirst = false;
        {
            std::unique_lock<std::mutex> locker(doneLock);
            finishedFirst =
                doneChanged.wait_for(locker, std::chrono::seconds(60), [&] { return done; });
        }
        gate->open();
        change.join();
        drawer.join();
        EXPECT_TRUE(finishedFirst) << type << ": the layout reload waited for the keyboard";
        EXPECT_TRUE(effect->layoutReady) << type;
    }
}

} // namespace
