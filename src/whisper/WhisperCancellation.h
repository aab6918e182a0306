#pragma once

#include <memory>
#include <mutex>

namespace kelto {

// A cancellation flag shared by a streaming session and every engine call it makes. Written on
// the main thread; read there, on the engine's executor and by whisper.cpp's computation threads
// (its abort check). Once set it stays set.
//
// A flag made with a parent also reads as set once the parent is: one decode of a session can be
// stopped on its own (a preview nobody waits for) while cancelling the session stops them all.
class WhisperCancellation {
public:
    WhisperCancellation() = default;
    explicit WhisperCancellation(std::shared_ptr<const WhisperCancellation> parent) : parent_(std::move(parent)) {}

    void cancel()
    {
        std::lock_guard guard(lock_);
        cancelled_ = true;
    }
    bool isCancelled() const
    {
        {
            std::lock_guard guard(lock_);
            if (cancelled_)
                return true;
        }
        // The parent's own lock: never both at once, so no lock order to keep.
        return parent_ && parent_->isCancelled();
    }

private:
    mutable std::mutex lock_;
    bool cancelled_ = false;
    const std::shared_ptr<const WhisperCancellation> parent_;
};

} // namespace kelto
