/*
 * Hands closures from calling threads to one worker through a deque guarded by a mutex.
 */
#include "support/SerialQueue.h"

#include <pthread.h>

namespace kelto {

// worker_ is declared last, so the members run() uses exist before the thread starts.
SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), worker_([this] { run(); }) {}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_one();
    worker_.join();
}

void SerialQueue::async(std::function<void()> work)
{
    {
        std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
    }
    cv_.notify_one();
}

void SerialQueue::run()
{
    // Linux thread names hold 15 characters.
    pthread_setname_np(pthread_self(), label_.substr(0, 15).c_str());
    for (;;) {
        std::function<void()> next;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [this] { return stopping_ || !work_.empty(); });
            // Tests the queue and not stopping_, so work queued before the stop still runs.
            if (work_.empty())
                return;
            next = std::move(work_.front());
            work_.pop_front();
        }
        // Runs unlocked, so work may itself call async().
        next();
    }
}

} // namespace kelto
