/*
 * Moves bytes through pipes in both directions: the writer works in the background from the event
 * loop, while the reader blocks its thread until the end of the data. Both take over the
 * descriptor and close it on success and failure alike.
 */
#include "support/PipeTransfer.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace kelto {

PipeWriter::PipeWriter(int fd, QByteArray bytes, Done done) : fd_(fd), bytes_(std::move(bytes)), done_(std::move(done))
{
    // SIGPIPE would end the process when a reader closes its pipe before the answer is written.
    std::signal(SIGPIPE, SIG_IGN);
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    // The first attempt is made at once. If the pipe takes everything, or fails, the callback runs
    // before the constructor returns and no notifier is created.
    if (writeSome()) {
        notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Write);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
            if (!writeSome())
                finish();
        });
    } else {
        finish();
    }
}

PipeWriter::~PipeWriter()
{
    // Whoever owns an unfinished writer is going away: nobody is told any more.
    done_ = {};
    finish();
}

bool PipeWriter::writeSome()
{
    while (offset_ < bytes_.size()) {
        const ssize_t n = ::write(fd_, bytes_.constData() + offset_, size_t(bytes_.size() - offset_));
        if (n > 0) {
            offset_ += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // True only when the pipe is full for now. Completion and a real error both give false;
        // finish tells them apart by comparing the offset with the size.
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return false;
}

void PipeWriter::finish()
{
    if (notifier_) {
        notifier_->setEnabled(false);
        // This may run inside the notifier's own signal, so the notifier is deleted later from the
        // event loop. It is disabled first because the descriptor is about to be closed.
        notifier_.release()->deleteLater();
    }
    if (fd_ < 0)
        return;
    ::close(fd_);
    // Marks the writer as done, so the destructor's later call to finish neither closes the
    // descriptor again nor repeats the callback.
    fd_ = -1;
    // Last: whoever hears it may let this writer go.
    if (const Done done = std::move(done_))
        done(offset_ == bytes_.size());
}

std::optional<QByteArray> readToEnd(int fd, int idleMs)
{
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        pollfd readable = {fd, POLLIN, 0};
        // The time limit starts afresh on each pass, so it bounds the silence between pieces and
        // not the whole transfer. A negative value waits without limit.
        const int ready = ::poll(&readable, 1, idleMs);
        if (ready < 0 && errno == EINTR)
            continue;
        // A timeout discards what has been read so far; a partial answer is never returned.
        if (ready <= 0) {
            ::close(fd);
            return std::nullopt;
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        bytes.append(buffer, n);
    }
    ::close(fd);
    return bytes;
}

} // namespace kelto
