// The record stream's main loop, driven through the library's interface as
// the library drives it: descriptors, timers and deferred events on real
// pipes and clocks, events freed from their own callbacks, and a wake-up
// from another thread. The library itself runs on it in the capture tests.
#include "audio/PulseLoop_pulse.h"

#include <gtest/gtest.h>

#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Handed to each callback as its user data. The vector keeps the order of dispatch, while the
// flags and the time hold only the latest call's values. Setting freeOnCall arms onIo to free that
// event from inside its own callback; deferToFree counts only together with it.
struct Seen {
    std::vector<std::string> calls;
    pa_io_event_flags_t flags = PA_IO_EVENT_NULL;
    timeval handedBack{0, 0};
    int destroyed = 0;
    pa_mainloop_api *api = nullptr;
    pa_io_event *freeOnCall = nullptr;
    pa_defer_event *deferToFree = nullptr;
};

void onIo(pa_mainloop_api *api, pa_io_event *e, int, pa_io_event_flags_t flags, void *data)
{
    auto *seen = static_cast<Seen *>(data);
    seen->calls.push_back("io");
    seen->flags = flags;
    if (seen->freeOnCall == e) {
        api->io_free(e);
        if (seen->deferToFree)
            api->defer_free(seen->deferToFree);
    }
}

void onTime(pa_mainloop_api *, pa_time_event *, const timeval *tv, void *data)
{
    auto *seen = static_cast<Seen *>(data);
    seen->calls.push_back("time");
    seen->handedBack = *tv;
}

void onDefer(pa_mainloop_api *, pa_defer_event *, void *data)
{
    static_cast<Seen *>(data)->calls.push_back("defer");
}

void onIoDestroyed(pa_mainloop_api *, pa_io_event *, void *data)
{
    ++static_cast<Seen *>(data)->destroyed;
}

void onDeferDestroyed(pa_mainloop_api *, pa_defer_event *, void *data)
{
    ++static_cast<Seen *>(data)->destroyed;
}

// Timers take an absolute time of day, so the offset is added to now and whole seconds are carried
// over: 990000 µs plus 30 ms gives 1020000, that is one second more and 20000 µs.
timeval wallClockIn(std::chrono::milliseconds ms)
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    const long usec = tv.tv_usec + long(ms.count()) * 1000;
    tv.tv_sec += usec / 1000000;
    tv.tv_usec = usec % 1000000;
    return tv;
}

// Members are destroyed in reverse order, so seen is gone before loop. An event with a destroy
// callback pointing at seen must therefore be freed within the test, or belong to a loop that ends
// earlier.
class PulseLoopTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(loop.isValid());
        ASSERT_EQ(pipe(fds), 0);
        api = loop.api();
    }
    void TearDown() override
    {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    void writeByte() { ASSERT_EQ(::write(fds[1], "x", 1), 1); }

    PulseLoop loop;
    pa_mainloop_api *api = nullptr;
    // TearDown runs even when SetUp fails early; closing -1 then merely returns an error.
    int fds[2] = {-1, -1};
    Seen seen;
};

TEST_F(PulseLoopTest, DescriptorsAreDispatchedWhenReadyAndAsSwitched)
{
    pa_io_event *io = api->io_new(api, fds[0], PA_IO_EVENT_INPUT, onIo, &seen);
    // The argument is the longest wait in microseconds and the result is the number of callbacks
    // run, so 0 polls without blocking.
    EXPECT_EQ(loop.iterate(0), 0);
    writeByte();
    EXPECT_EQ(loop.iterate(0), 1);
    EXPECT_EQ(seen.calls, std::vector<std::string>{"io"});
    EXPECT_EQ(seen.flags, PA_IO_EVENT_INPUT);

    // Switched off, the byte still waiting is not reported; on again, it is.
    api->io_enable(io, PA_IO_EVENT_NULL);
    EXPECT_EQ(loop.iterate(0), 0);
    api->io_enable(io, PA_IO_EVENT_INPUT);
    EXPECT_EQ(loop.iterate(0), 1);

    // A hang-up is reported as one.
    ::close(fds[1]);
    // A copy of the read end, so the pipe still has no writer and the hang-up persists.
    fds[1] = ::dup(fds[0]); // keeps TearDown's close harmless
    char byte;
    // Takes out the waiting byte, which leaves the hang-up as the only thing to report.
    ASSERT_EQ(::read(fds[0], &byte, 1), 1);
    EXPECT_EQ(loop.iterate(0), 1);
    EXPECT_TRUE(seen.flags & PA_IO_EVENT_HANGUP);
}

TEST_F(PulseLoopTest, TimersEndTheWaitFireOnceAndHandBackTheirTime)
{
    const timeval due = wallClockIn(std::chrono::milliseconds(30));
    pa_time_event *timer = api->time_new(api, &due, onTime, &seen);
    const auto start = Clock::now();
    // The limit is five seconds, so returning within two shows that the timer ended the wait.
    EXPECT_EQ(loop.iterate(5000000), 1);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(25));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(seen.handedBack.tv_sec, due.tv_sec);
    EXPECT_EQ(seen.handedBack.tv_usec, due.tv_usec);
    EXPECT_EQ(loop.iterate(0), 0) << "a timer fires once per restart";

    // Restarted in the past it fires at once; restarted with no time, never.
    const timeval past = wallClockIn(std::chrono::milliseconds(-5));
    api->time_restart(timer, &past);
    EXPECT_EQ(loop.iterate(5000000), 1);
    // This time has already passed and would fire at once; the restart without a time has to
    // cancel it.
    api->time_restart(timer, &due);
    api->time_restart(timer, nullptr);
    EXPECT_EQ(loop.iterate(50000), 0);

    // The library's own mark for its monotonic clock is understood.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Microseconds stay below 1000000, which fits in 20 bits, so bit 30 is free to carry the mark.
    timeval monotonic{now.tv_sec, suseconds_t(now.tv_nsec / 1000) | (suseconds_t(1) << 30)};
    api->time_restart(timer, &monotonic);
    EXPECT_EQ(loop.iterate(5000000), 1);
    // The first firing, the one in the past and the monotonic one; the cancelled restart added
    // nothing.
    EXPECT_EQ(seen.calls.size(), 3u);
}

TEST_F(PulseLoopTest, DeferredEventsRunAloneAndWithoutWaiting)
{
    api->io_new(api, fds[0], PA_IO_EVENT_INPUT, onIo, &seen);
    writeByte();
    pa_defer_event *deferred = api->defer_new(api, onDefer, &seen);
    const auto start = Clock::now();
    // The pipe is readable too, yet only the deferred event runs in this pass.
    EXPECT_EQ(loop.iterate(5000000), 1);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(seen.calls, std::vector<std::string>{"defer"});

    // A deferred event stays enabled after running, so until it is switched off the descriptor
    // would not get its turn.
    api->defer_enable(deferred, 0);
    EXPECT_EQ(loop.iterate(0), 1);
    EXPECT_EQ(seen.calls, (std::vector<std::string>{"defer", "io"}));
}

TEST_F(PulseLoopTest, EventsFreedInACallbackAreNotDispatchedAndDestroyedOnce)
{
    pa_io_event *io = api->io_new(api, fds[0], PA_IO_EVENT_INPUT, onIo, &seen);
    api->io_set_destroy(io, onIoDestroyed);
    pa_defer_event *deferred = api->defer_new(api, onDefer, &seen);
    api->defer_set_destroy(deferred, onDeferDestroyed);
    // Left enabled, it would run first and alone, and onIo would not be reached in that pass.
    api->defer_enable(deferred, 0);
    seen.freeOnCall = io;
    seen.deferToFree = deferred;
    writeByte();
    EXPECT_EQ(loop.iterate(0), 1);
    EXPECT_EQ(seen.destroyed, 2);
    // The byte is still unread, so a descriptor event that survived its freeing would be reported
    // here.
    EXPECT_EQ(loop.iterate(0), 0);
    EXPECT_EQ(seen.calls, std::vector<std::string>{"io"});
    EXPECT_EQ(seen.destroyed, 2);
}

TEST_F(PulseLoopTest, WhatIsLeftIsDestroyedWithTheLoop)
{
    {
        // The inner scope ends this loop while seen is still alive to count the destroy callbacks.
        PulseLoop other;
        pa_mainloop_api *a = other.api();
        a->io_set_destroy(a->io_new(a, fds[0], PA_IO_EVENT_INPUT, onIo, &seen), onIoDestroyed);
        a->defer_set_destroy(a->defer_new(a, onDefer, &seen), onDeferDestroyed);
    }
    EXPECT_EQ(seen.destroyed, 2);
}

TEST_F(PulseLoopTest, AnotherThreadEndsTheWait)
{
    api->io_new(api, fds[0], PA_IO_EVENT_INPUT, onIo, &seen);
    std::thread waker([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        loop.wakeUp();
    });
    const auto start = Clock::now();
    // A wake-up is no event, so the count is 0; nothing was written to the pipe either.
    EXPECT_EQ(loop.iterate(10000000), 0);
    // Must not return early before the join: destroying a joinable thread terminates the program.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    waker.join();
    // A wake-up given before the wait ends the next one; it is used up then.
    loop.wakeUp();
    EXPECT_EQ(loop.iterate(10000000), 0);
    const auto again = Clock::now();
    // With the wake-up used up, this wait runs its full 50 ms; the check below allows 10 ms of
    // slack.
    EXPECT_EQ(loop.iterate(50000), 0);
    EXPECT_GE(Clock::now() - again, std::chrono::milliseconds(40));
}

} // namespace
