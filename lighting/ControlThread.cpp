/*
 * Runs posted tasks on one thread. post() queues under queueMutex_ and wakes loop(), which takes
 * the oldest task and runs it under taskMutex_. whenSettled and waitSettled post a marker task of
 * their own, which runs after the earlier ones.
 */
#include "lighting/ControlThread.h"

#include <chrono>
#include <future>
#include <memory>

ControlThread::ControlThread(std::mutex &taskMutex) : taskMutex_(taskMutex)
{
    thread_ = std::thread([this] { loop(); });
}

ControlThread::~ControlThread()
{
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void ControlThread::post(std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_all();
}

void ControlThread::whenSettled(QObject *context, std::function<void()> done)
{
    post([context, done = std::move(done)] {
        QMetaObject::invokeMethod(context, done, Qt::QueuedConnection);
    });
}

bool ControlThread::waitSettled(int timeoutMs)
{
    // Shared with the marker, which may still run after a timeout has ended this call.
    auto reached = std::make_shared<std::promise<void>>();
    std::future<void> settled = reached->get_future();
    post([reached] { reached->set_value(); });
    return settled.wait_for(std::chrono::milliseconds(timeoutMs)) == std::future_status::ready;
}

void ControlThread::loop()
{
    std::unique_lock<std::mutex> lock(queueMutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        // Empty here only when stopping, so the queue drains before the thread ends.
        if (tasks_.empty())
            return;
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        // Released while the task runs, so a task can itself post.
        lock.unlock();
        {
            std::lock_guard<std::mutex> held(taskMutex_);
            task();
        }
        lock.lock();
    }
}
