#pragma once

#include <mutex>

namespace kelto {

// A cancellation flag shared by a streaming session and every engine call it makes. Written on
// the main thread; read there, on the engine's executor and by whisper.cpp's computation threads
// (its abort check). Once set it stays set.
class WhisperCancellation {
public:
    void cancel()
    {
        std::lock_guard guard(lock_);
        cancelled_ = true;
    }
    bool isCancelled() const
    {
        std::lock_guard guard(lock_);
        return cancelled_;
    }

private:
    mutable std::mutex lock_;
    bool cancelled_ = false;
};

} // namespace kelto
