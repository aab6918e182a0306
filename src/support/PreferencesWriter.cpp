/*
 * Runs a single thread that sleeps until write() leaves a job in next_, then encodes it, writes
 * the file and publishes the result in outcome_. mutex_ guards next_, outcome_ and stopping_.
 * changed_ serves both the thread waiting for work and callers of waitFor(), hence notify_all().
 */
#include "support/PreferencesWriter.h"

#include "support/AtomicFile.h"

namespace kelto {

PreferencesWriter::PreferencesWriter(QString path, std::function<void()> finished)
    : path_(std::move(path)), finished_(std::move(finished)), thread_([this] { run(); })
{
}

PreferencesWriter::~PreferencesWriter()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void PreferencesWriter::write(quint64 generation, std::function<QByteArray()> encode)
{
    {
        std::lock_guard lock(mutex_);
        next_ = Job{generation, std::move(encode)};
    }
    changed_.notify_all();
}

PreferencesWriter::Outcome PreferencesWriter::waitFor(quint64 generation)
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return outcome_.generation >= generation; });
    return outcome_;
}

PreferencesWriter::Outcome PreferencesWriter::lastOutcome() const
{
    std::lock_guard lock(mutex_);
    return outcome_;
}

void PreferencesWriter::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || next_.has_value(); });
        // A job still waiting is taken even when stopping_ is set.
        if (!next_)
            return; // stopping, with everything written
        Job job = std::move(*next_);
        next_.reset();
        // Encoding and disk work run unlocked, so write() does not wait for them.
        lock.unlock();
        Outcome outcome{job.generation, true, {}};
        outcome.ok = writeFileAtomically(path_, job.encode(), 0600, &outcome.error);
        lock.lock();
        outcome_ = outcome;
        changed_.notify_all();
        if (finished_) {
            // The callback may call lastOutcome(), which locks the same non-recursive mutex.
            lock.unlock();
            finished_();
            lock.lock();
        }
    }
}

} // namespace kelto
