#pragma once

#include <QByteArray>

#include <functional>
#include <memory>
#include <optional>

class QSocketNotifier;

namespace kelto {

// Writes one answer into a reader's pipe without blocking: what the pipe does not take now is
// written when it can take more, from the event loop. Closes the descriptor when done or when the
// reader has gone, and then tells `done` whether every byte went out. Main thread only.
class PipeWriter {
public:
    using Done = std::function<void(bool complete)>;

    // Takes `fd` over.
    PipeWriter(int fd, QByteArray bytes, Done done = {});
    ~PipeWriter();
    PipeWriter(const PipeWriter&) = delete;
    PipeWriter& operator=(const PipeWriter&) = delete;

    bool isDone() const { return fd_ < 0; }

private:
    // True while bytes remain and the reader is there.
    bool writeSome();
    void finish();

    int fd_;
    QByteArray bytes_;
    qsizetype offset_ = 0;
    Done done_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

// Reads `fd` to its end, on this thread; gives up (nothing) when the writer sends nothing for
// `idleMs`, or on an error. Closes `fd`.
std::optional<QByteArray> readToEnd(int fd, int idleMs);

} // namespace kelto
