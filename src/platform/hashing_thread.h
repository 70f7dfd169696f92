// SHA-256 of a file while it is being written, computed on a thread of its own that reads back what the
// writer reports written (from the system's cache, right behind the writer). A download streamed to
// disk would otherwise spend about as long on the digest as on receiving and writing the bytes, and
// the digest is of the bytes as they lie in the file. Memory stays one buffer whatever the file's size.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/result.h"
#include "platform/crypto.h"

namespace kelvo::platform::crypto {

class HashingThread {
public:
    static constexpr size_t kBufferBytes = 1 << 20;

    // Reads up to size bytes of the file at offset into into; the count read (0 only past the end).
    using ReadAt = std::function<Result<size_t>(uint64_t offset, char* into, size_t size)>;

    explicit HashingThread(ReadAt read);
    // Stops the thread without waiting for what is not yet hashed.
    ~HashingThread();
    HashingThread(const HashingThread&) = delete;
    HashingThread& operator=(const HashingThread&) = delete;

    // The file now holds its first total bytes, final and readable.
    void Written(uint64_t total);
    // Waits until every byte reported written is hashed; the lower-case hex digest of them, or the
    // error that reading them back met. Call once.
    [[nodiscard]] Result<std::string> FinishHex();

private:
    void Run();

    ReadAt read_;
    std::vector<char> buffer_;  // the thread's only
    std::mutex mu_;
    std::condition_variable changed_;
    uint64_t written_ = 0;   // guarded by mu_
    uint64_t hashed_ = 0;    // guarded by mu_
    bool closing_ = false;   // guarded by mu_: no more bytes will be reported
    bool stopping_ = false;  // guarded by mu_: the result is no longer wanted
    bool finished_ = false;  // guarded by mu_
    Error failure_;          // guarded by mu_
    Sha256Hasher hasher_;    // the thread's until finished_
    std::jthread thread_;    // last: started once everything above exists
};

}  // namespace kelvo::platform::crypto
