#pragma once

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace kelto {

// Writes the preferences file on a thread of its own, so that no change waits for the disk.
// Only the newest content matters: content handed over while a write runs replaces any that
// has not started yet. Each write is atomic (writeFileAtomically); generations, which grow with
// every change, tell which content a finished write held.
class PreferencesWriter {
public:
    struct Outcome {
        quint64 generation = 0; // of the content last written or tried; 0 before any write
        bool ok = true;
        QString error;
    };

    // `finished` runs on the writer's thread after each write.
    PreferencesWriter(QString path, std::function<void()> finished);
    // Writes what was handed over and not yet written, then ends the thread.
    ~PreferencesWriter();
    PreferencesWriter(const PreferencesWriter&) = delete;
    PreferencesWriter& operator=(const PreferencesWriter&) = delete;

    // `encode` runs on the writer's thread and returns the file's bytes.
    void write(quint64 generation, std::function<QByteArray()> encode);
    // Blocks until content of `generation` or newer has been written or has failed.
    Outcome waitFor(quint64 generation);
    Outcome lastOutcome() const;

private:
    struct Job {
        quint64 generation = 0;
        std::function<QByteArray()> encode;
    };
    void run();

    const QString path_;
    const std::function<void()> finished_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Job> next_;
    Outcome outcome_;
    bool stopping_ = false;
    std::thread thread_; // last: starts once the rest is ready
};

} // namespace kelto
