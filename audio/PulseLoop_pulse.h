#pragma once

// The main loop that the record stream's connection runs on: the library's
// main loop interface, implemented for the one thread that reads the stream
// and runs the loop itself while it waits for audio.
//
// The library's own loop wakes itself through a pipe whenever an event is
// switched on or off, even from the thread that runs it: on the record
// stream's connection that is two writes and a read of the pipe for every
// message taken in, more system calls than taking in the message itself. Here
// the thread that runs the loop never needs waking: switching an event only
// changes what the next turn polls for. Only another thread's wakeUp() writes
// the loop's event counter.
//
// Each turn works as the library's loop does: when a deferred event is on,
// it polls without waiting and dispatches the deferred events alone;
// otherwise it waits for a descriptor, the next timer or the time-out, then
// dispatches the timers that are due (each switched off first) and the
// descriptors that are ready. Events freed meanwhile are let go of, with
// their destroy callbacks, at the end of the turn.
//
// Threads: everything but wakeUp() is called by one thread at a time (the
// record stream's owner serialises them); wakeUp() may come from any thread.

#include <pulse/mainloop-api.h>

#include <poll.h>

#include <cstdint>
#include <memory>
#include <vector>

class PulseLoop
{
public:
    PulseLoop();
    ~PulseLoop();
    PulseLoop(const PulseLoop &) = delete;
    PulseLoop &operator=(const PulseLoop &) = delete;

    // False when the loop's event counter could not be made: no loop then.
    bool isValid() const { return wakeFd_ >= 0; }
    pa_mainloop_api *api() { return &api_; }

    // One turn: waits at most timeoutUs (0: not at all; below 0: as long as
    // it takes), then dispatches what is due. The number of events dispatched,
    // or -1 when the wait itself failed.
    int iterate(int64_t timeoutUs);
    // Ends the wait of the turn under way, or of the next one, at once.
    void wakeUp();

private:
    int64_t firstDueUs(int64_t timeoutUs) const;
    int dispatchDeferred();
    int dispatchTimers();
    int dispatchDescriptors();
    void letGoOfFreed();

    static pa_io_event *ioNew(pa_mainloop_api *api, int fd, pa_io_event_flags_t events,
                              pa_io_event_cb_t cb, void *userdata);
    static void ioEnable(pa_io_event *e, pa_io_event_flags_t events);
    static void ioFree(pa_io_event *e);
    static void ioSetDestroy(pa_io_event *e, pa_io_event_destroy_cb_t cb);
    static pa_time_event *timeNew(pa_mainloop_api *api, const struct timeval *tv,
                                  pa_time_event_cb_t cb, void *userdata);
    static void timeRestart(pa_time_event *e, const struct timeval *tv);
    static void timeFree(pa_time_event *e);
    static void timeSetDestroy(pa_time_event *e, pa_time_event_destroy_cb_t cb);
    static pa_defer_event *deferNew(pa_mainloop_api *api, pa_defer_event_cb_t cb, void *userdata);
    static void deferEnable(pa_defer_event *e, int on);
    static void deferFree(pa_defer_event *e);
    static void deferSetDestroy(pa_defer_event *e, pa_defer_event_destroy_cb_t cb);
    static void quit(pa_mainloop_api *api, int retval);

    pa_mainloop_api api_;
    int wakeFd_ = -1;
    std::vector<std::unique_ptr<pa_io_event>> ios_;
    std::vector<std::unique_ptr<pa_time_event>> times_;
    std::vector<std::unique_ptr<pa_defer_event>> defers_;
    int deferredOn_ = 0;
    bool freedAny_ = false;
    // This turn's poll: the event counter first, then polled_[i - 1].
    std::vector<pollfd> pollFds_;
    std::vector<pa_io_event *> polled_;
};
