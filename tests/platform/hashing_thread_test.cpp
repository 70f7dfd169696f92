// The digest of a file computed on its own thread while the file is written is the digest of the bytes in
// their order, however the writer reports them (pieces across, at and inside the thread's buffer) and
// however the file answers a read (short reads); a file that cannot be read back is an error, never a
// digest; a hasher dropped half-way ends without waiting for the rest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/crypto.h"
#include "platform/hashing_thread.h"

namespace kelvo::platform::crypto {
namespace {

constexpr size_t kBuffer = HashingThread::kBufferBytes;

std::string Bytes(size_t size) {
    std::string bytes(size, '\0');
    uint32_t state = 2463534242u;
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state);
    }
    return bytes;
}

// A file in memory that grows as the writer appends and answers reads of at most maxRead bytes.
class GrowingFile {
public:
    GrowingFile(size_t reserve, size_t maxRead) : maxRead_(maxRead) { content_.reserve(reserve); }
    void Append(std::string_view bytes) {
        std::lock_guard lock(mu_);
        content_.append(bytes);
    }
    HashingThread::ReadAt Reader() {
        return [this](uint64_t offset, char* into, size_t size) -> Result<size_t> {
            std::lock_guard lock(mu_);
            if (offset >= content_.size()) return size_t{0};
            size_t count = std::min({size, maxRead_, content_.size() - static_cast<size_t>(offset)});
            std::memcpy(into, content_.data() + offset, count);
            return count;
        };
    }

private:
    std::mutex mu_;
    std::string content_;
    size_t maxRead_;
};

TEST(HashingThread, DigestIsTheFilesWhateverThePiecesAndReads) {
    struct Case {
        std::string name;
        size_t size;
        std::vector<size_t> pieces;  // repeated in turn until the file is written
        size_t maxRead;
    } cases[] = {
        {"nothing", 0, {1}, kBuffer},
        {"one byte", 1, {1}, kBuffer},
        {"small pieces over several buffers", 3 * kBuffer + 5, {16 * 1024}, kBuffer},
        {"pieces of exactly one buffer", 2 * kBuffer, {kBuffer}, kBuffer},
        {"pieces a byte short of and over a buffer", 5 * kBuffer + 3, {kBuffer - 1, kBuffer + 1}, kBuffer},
        {"one piece of several buffers", 4 * kBuffer + 7, {4 * kBuffer + 7}, kBuffer},
        {"short reads", 2 * kBuffer + 11, {100'000}, 4093},
        {"odd sizes", 1'000'003, {1, 7, 65'536, 100'000, 3}, kBuffer},
    };
    for (const Case& c : cases) {
        std::string content = Bytes(c.size);
        GrowingFile file(c.size, c.maxRead);
        HashingThread hasher(file.Reader());
        size_t at = 0;
        for (size_t turn = 0; at < content.size(); ++turn) {
            size_t take = std::min(c.pieces[turn % c.pieces.size()], content.size() - at);
            file.Append(std::string_view(content).substr(at, take));
            at += take;
            hasher.Written(at);
        }
        Result<std::string> digest = hasher.FinishHex();
        ASSERT_TRUE(digest) << c.name << ": " << digest.error().Message();
        EXPECT_EQ(*digest, Sha256Hex(content)) << c.name;
    }
}

TEST(HashingThread, AFileThatCannotBeReadBackIsAnError) {
    struct Case {
        std::string name;
        HashingThread::ReadAt read;
        std::string want;
    } cases[] = {
        {"read fails", [](uint64_t, char*, size_t) -> Result<size_t> { return Fail(errors::New("read: I/O error")); },
         "read: I/O error"},
        {"file shorter than written", [](uint64_t, char*, size_t) -> Result<size_t> { return size_t{0}; },
         "the file ended before the bytes written to it"},
    };
    for (const Case& c : cases) {
        HashingThread hasher(c.read);
        hasher.Written(3 * kBuffer);
        Result<std::string> digest = hasher.FinishHex();
        ASSERT_FALSE(digest) << c.name;
        EXPECT_EQ(digest.error().Message(), c.want) << c.name;
    }
}

TEST(HashingThread, DroppedWithBytesLeftEnds) {
    std::string content = Bytes(8 * kBuffer);
    GrowingFile file(content.size(), kBuffer);
    file.Append(content);
    HashingThread hasher(file.Reader());
    hasher.Written(content.size());
}

}  // namespace
}  // namespace kelvo::platform::crypto
