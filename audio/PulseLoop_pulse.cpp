#include "audio/PulseLoop_pulse.h"

#include <sys/eventfd.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace {

// What every kind of event holds: its callback and the loop's bookkeeping.
template <typename Callback, typename Destroy> struct LoopEvent {
    PulseLoop *loop = nullptr;
    Callback callback = nullptr;
    void *userdata = nullptr;
    Destroy destroy = nullptr;
    bool dead = false; // freed; let go of at the end of the turn
};

} // namespace

// The events are the library's opaque types, defined here for this loop.
struct pa_io_event : LoopEvent<pa_io_event_cb_t, pa_io_event_destroy_cb_t> {
    int fd = -1;
    pa_io_event_flags_t events = PA_IO_EVENT_NULL;
};

struct pa_time_event : LoopEvent<pa_time_event_cb_t, pa_time_event_destroy_cb_t> {
    bool on = false;
    int64_t dueUs = 0; // on the monotonic clock
    // As the library gave it, handed back when due.
    timeval asked = {0, 0};
};

struct pa_defer_event : LoopEvent<pa_defer_event_cb_t, pa_defer_event_destroy_cb_t> {
    bool on = true;
};

namespace {

// The library marks a time on its own monotonic clock with this bit in
// tv_usec; other times are wall-clock times.
constexpr suseconds_t kMonotonicMark = suseconds_t(1) << 30;

int64_t nowUs(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

int64_t monotonicUs(const struct timeval &tv)
{
    if (tv.tv_usec & kMonotonicMark)
        return int64_t(tv.tv_sec) * 1000000 + (tv.tv_usec & ~kMonotonicMark);
    const int64_t wall = int64_t(tv.tv_sec) * 1000000 + tv.tv_usec;
    return nowUs(CLOCK_MONOTONIC) + (wall - nowUs(CLOCK_REALTIME));
}

short pollEvents(pa_io_event_flags_t flags)
{
    return short(
        (flags & PA_IO_EVENT_INPUT ? POLLIN : 0) | (flags & PA_IO_EVENT_OUTPUT ? POLLOUT : 0) |
        (flags & PA_IO_EVENT_HANGUP ? POLLHUP : 0) | (flags & PA_IO_EVENT_ERROR ? POLLERR : 0));
}

pa_io_event_flags_t eventFlags(short revents)
{
    return pa_io_event_flags_t((revents & POLLIN ? PA_IO_EVENT_INPUT : 0) |
                               (revents & POLLOUT ? PA_IO_EVENT_OUTPUT : 0) |
                               (revents & POLLHUP ? PA_IO_EVENT_HANGUP : 0) |
                               (revents & (POLLERR | POLLNVAL) ? PA_IO_EVENT_ERROR : 0));
}

PulseLoop *loopOf(pa_mainloop_api *api)
{
    return static_cast<PulseLoop *>(api->userdata);
}

// Lets go of the freed events of one list (of all of them when `all`),
// taken out of the list before their destroy callbacks run: a callback may
// free or add events.
template <typename Event>
void letGo(std::vector<std::unique_ptr<Event>> &events, pa_mainloop_api *api, bool all)
{
    std::vector<std::unique_ptr<Event>> gone;
    auto kept = events.begin();
    for (auto &event : events) {
        if (all || event->dead)
            gone.push_back(std::move(event));
        else
            *kept++ = std::move(event);
    }
    events.erase(kept, events.end());
    for (auto &event : gone)
        if (event->destroy)
            event->destroy(api, event.get(), event->userdata);
}

} // namespace

// The interface's members in the order the library declares them.
PulseLoop::PulseLoop()
    : api_{this,
           &ioNew,
           &ioEnable,
           &ioFree,
           &ioSetDestroy,
           &timeNew,
           &timeRestart,
           &timeFree,
           &timeSetDestroy,
           &deferNew,
           &deferEnable,
           &deferFree,
           &deferSetDestroy,
           &quit},
      wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

// Whatever the library still holds is let go of as the library's own loop
// does when freed: destroy callbacks included.
PulseLoop::~PulseLoop()
{
    letGo(ios_, &api_, true);
    letGo(times_, &api_, true);
    letGo(defers_, &api_, true);
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

int PulseLoop::iterate(int64_t timeoutUs)
{
    const int64_t waitUs = deferredOn_ > 0 ? 0 : firstDueUs(timeoutUs);
    pollFds_.clear();
    polled_.clear();
    pollFds_.push_back({wakeFd_, POLLIN, 0});
    for (auto &io : ios_) {
        if (io->dead)
            continue;
        pollFds_.push_back({io->fd, pollEvents(io->events), 0});
        polled_.push_back(io.get());
    }
    timespec wait{};
    if (waitUs >= 0) {
        wait.tv_sec = time_t(waitUs / 1000000);
        wait.tv_nsec = long(waitUs % 1000000) * 1000;
    }
    const int ready =
        ppoll(pollFds_.data(), nfds_t(pollFds_.size()), waitUs >= 0 ? &wait : nullptr, nullptr);
    if (ready < 0 && errno != EINTR)
        return -1;
    if (ready > 0 && pollFds_[0].revents) {
        uint64_t count = 0;
        while (::read(wakeFd_, &count, sizeof count) == sizeof count) {
        }
    }
    int dispatched = 0;
    if (deferredOn_ > 0) {
        dispatched = dispatchDeferred();
    } else {
        dispatched = dispatchTimers();
        if (ready > 0)
            dispatched += dispatchDescriptors();
    }
    if (freedAny_)
        letGoOfFreed();
    return dispatched;
}

void PulseLoop::wakeUp()
{
    const uint64_t one = 1;
    if (wakeFd_ >= 0 && ::write(wakeFd_, &one, sizeof one) < 0) {
        // The counter is full: a wake-up is pending anyway.
    }
}

// How long the turn may wait: the time-out, or less when a timer falls due first.
int64_t PulseLoop::firstDueUs(int64_t timeoutUs) const
{
    int64_t waitUs = timeoutUs;
    int64_t now = -1;
    for (const auto &timer : times_) {
        if (timer->dead || !timer->on)
            continue;
        if (now < 0)
            now = nowUs(CLOCK_MONOTONIC);
        const int64_t left = std::max<int64_t>(0, timer->dueUs - now);
        waitUs = waitUs < 0 ? left : std::min(waitUs, left);
    }
    return waitUs;
}

// By index: a callback may add events to the lists.
int PulseLoop::dispatchDeferred()
{
    int dispatched = 0;
    for (size_t i = 0; i < defers_.size(); ++i) {
        pa_defer_event *e = defers_[i].get();
        if (e->dead || !e->on)
            continue;
        e->callback(&api_, e, e->userdata);
        ++dispatched;
    }
    return dispatched;
}

int PulseLoop::dispatchTimers()
{
    int dispatched = 0;
    int64_t now = -1;
    for (size_t i = 0; i < times_.size(); ++i) {
        pa_time_event *e = times_[i].get();
        if (e->dead || !e->on)
            continue;
        if (now < 0)
            now = nowUs(CLOCK_MONOTONIC);
        if (e->dueUs > now)
            continue;
        e->on = false;
        const struct timeval asked = e->asked;
        e->callback(&api_, e, &asked, e->userdata);
        ++dispatched;
    }
    return dispatched;
}

int PulseLoop::dispatchDescriptors()
{
    int dispatched = 0;
    for (size_t i = 0; i < polled_.size(); ++i) {
        pa_io_event *e = polled_[i];
        const short revents = pollFds_[i + 1].revents;
        if (e->dead || revents == 0)
            continue;
        e->callback(&api_, e, e->fd, eventFlags(revents), e->userdata);
        ++dispatched;
    }
    return dispatched;
}

void PulseLoop::letGoOfFreed()
{
    freedAny_ = false;
    letGo(ios_, &api_, false);
    letGo(times_, &api_, false);
    letGo(defers_, &api_, false);
}

pa_io_event *PulseLoop::ioNew(pa_mainloop_api *api, int fd, pa_io_event_flags_t events,
                              pa_io_event_cb_t cb, void *userdata)
{
    PulseLoop *loop = loopOf(api);
    loop->ios_.push_back(
        std::unique_ptr<pa_io_event>(new pa_io_event{{loop, cb, userdata}, fd, events}));
    return loop->ios_.back().get();
}

void PulseLoop::ioEnable(pa_io_event *e, pa_io_event_flags_t events)
{
    e->events = events;
}

void PulseLoop::ioFree(pa_io_event *e)
{
    e->dead = true;
    e->loop->freedAny_ = true;
}

void PulseLoop::ioSetDestroy(pa_io_event *e, pa_io_event_destroy_cb_t cb)
{
    e->destroy = cb;
}

pa_time_event *PulseLoop::timeNew(pa_mainloop_api *api, const struct timeval *tv,
                                  pa_time_event_cb_t cb, void *userdata)
{
    PulseLoop *loop = loopOf(api);
    auto *e = new pa_time_event{{loop, cb, userdata}};
    loop->times_.push_back(std::unique_ptr<pa_time_event>(e));
    timeRestart(e, tv);
    return e;
}

void PulseLoop::timeRestart(pa_time_event *e, const struct timeval *tv)
{
    e->on = tv != nullptr;
    if (!tv)
        return;
    e->asked = *tv;
    e->dueUs = monotonicUs(*tv);
}

void PulseLoop::timeFree(pa_time_event *e)
{
    e->dead = true;
    e->on = false;
    e->loop->freedAny_ = true;
}

void PulseLoop::timeSetDestroy(pa_time_event *e, pa_time_event_destroy_cb_t cb)
{
    e->destroy = cb;
}

pa_defer_event *PulseLoop::deferNew(pa_mainloop_api *api, pa_defer_event_cb_t cb, void *userdata)
{
    PulseLoop *loop = loopOf(api);
    auto *e = new pa_defer_event{{loop, cb, userdata}};
    loop->defers_.push_back(std::unique_ptr<pa_defer_event>(e));
    ++loop->deferredOn_;
    return e;
}

void PulseLoop::deferEnable(pa_defer_event *e, int on)
{
    if (e->dead || e->on == (on != 0))
        return;
    e->on = on != 0;
    e->loop->deferredOn_ += e->on ? 1 : -1;
}

void PulseLoop::deferFree(pa_defer_event *e)
{
    deferEnable(e, 0);
    e->dead = true;
    e->loop->freedAny_ = true;
}

void PulseLoop::deferSetDestroy(pa_defer_event *e, pa_defer_event_destroy_cb_t cb)
{
    e->destroy = cb;
}

// Nothing here runs the loop until told to quit: the reader runs it turn by
// turn for as long as it needs.
void PulseLoop::quit(pa_mainloop_api *, int) {}
