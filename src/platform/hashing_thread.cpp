#include "platform/hashing_thread.h"

#include <algorithm>

namespace kelvo::platform::crypto {

HashingThread::HashingThread(ReadAt read) : read_(std::move(read)), buffer_(kBufferBytes) {
    thread_ = std::jthread([this] { Run(); });
}

HashingThread::~HashingThread() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    changed_.notify_all();
}

// Wakes the thread only when a full buffer's worth has just become available: a wake-up per piece
// written would cost two context switches per piece.
void HashingThread::Written(uint64_t total) {
    bool wake;
    {
        std::lock_guard lock(mu_);
        const bool ready = written_ - hashed_ >= kBufferBytes;
        written_ = std::max(written_, total);
        wake = !ready && written_ - hashed_ >= kBufferBytes;
    }
    if (wake) changed_.notify_all();
}

Result<std::string> HashingThread::FinishHex() {
    std::unique_lock lock(mu_);
    closing_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return finished_; });
    if (failure_) return Fail(failure_);
    return HexEncode(hasher_.Finish());
}

// Waits for a full buffer's worth unless the writer has finished, so that a writer reporting small
// pieces wakes it once per buffer rather than once per piece.
void HashingThread::Run() {
    for (;;) {
        uint64_t offset, available;
        {
            std::unique_lock lock(mu_);
            changed_.wait(lock, [this] { return stopping_ || closing_ || written_ - hashed_ >= kBufferBytes; });
            if (stopping_ || written_ == hashed_) {
                finished_ = true;
                changed_.notify_all();
                return;
            }
            offset = hashed_;
            available = written_ - hashed_;
        }
        size_t want = static_cast<size_t>(std::min<uint64_t>(available, kBufferBytes));
        Result<size_t> got = read_(offset, buffer_.data(), want);
        if (got && *got > 0) hasher_.Update(std::string_view(buffer_.data(), std::min(*got, want)));
        std::lock_guard lock(mu_);
        if (!got || *got == 0) {
            failure_ = got ? errors::New("the file ended before the bytes written to it") : got.error();
            finished_ = true;
            changed_.notify_all();
            return;
        }
        hashed_ += std::min(*got, want);
    }
}

}  // namespace kelvo::platform::crypto
