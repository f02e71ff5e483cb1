#pragma once

// One thread that carries out tasks one at a time, in the order they were
// posted, each while holding the given mutex: whoever else takes that mutex
// (another thread reacting to the sound server, say) is serialised with the
// tasks. Posting never waits. The destructor lets the tasks already posted
// run, then ends the thread.

#include <QObject>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class ControlThread
{
public:
    explicit ControlThread(std::mutex &taskMutex);
    ~ControlThread();
    ControlThread(const ControlThread &) = delete;
    ControlThread &operator=(const ControlThread &) = delete;

    void post(std::function<void()> task);
    // Calls done on context's thread once every task posted so far has run.
    void whenSettled(QObject *context, std::function<void()> done);
    // Blocks until every task posted so far has run; false after timeoutMs.
    bool waitSettled(int timeoutMs);

private:
    void loop();

    std::mutex &taskMutex_;
    std::mutex queueMutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::thread thread_;
};
