#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kelto {

// One worker thread that runs submitted jobs one at a time, in submission order.
// Destruction drops the jobs that have not started, waits for the running one, runs
// `finalJob` (if any) on the worker and joins it.
class SerialExecutor {
public:
    SerialExecutor();
    ~SerialExecutor();
    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    void submit(std::function<void()> job);
    // Work for the worker's last turn before it stops, e.g. freeing what it owns.
    void setFinalJob(std::function<void()> job);

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::function<void()> finalJob_;
    bool stopping_ = false;
    std::thread worker_;
};

} // namespace kelto
