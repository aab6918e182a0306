/*
 * Producers queue jobs under one mutex, and the worker takes them from the front and runs them
 * with the mutex released, so a job may itself call submit.
 */
#include "whisper/SerialExecutor.h"

namespace kelto {

// worker_ is declared last, so the mutex, condition variable and queue exist before run() starts
// using them.
SerialExecutor::SerialExecutor() : worker_([this] { run(); }) {}

SerialExecutor::~SerialExecutor()
{
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, or the worker could miss the wake-up between its check and its
        // sleep.
        stopping_ = true;
        jobs_.clear();
    }
    wake_.notify_all();
    worker_.join();
}

void SerialExecutor::submit(std::function<void()> job)
{
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void SerialExecutor::setFinalJob(std::function<void()> job)
{
    std::lock_guard lock(mutex_);
    finalJob_ = std::move(job);
}

void SerialExecutor::run()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) {
                job = std::move(finalJob_);
                finalJob_ = nullptr;
                lock.unlock();
                if (job)
                    job();
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

} // namespace kelto
