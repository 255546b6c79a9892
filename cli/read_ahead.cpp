/*
 * Serves small reads from a 64 KiB buffer refilled from the file. taken_ counts the buffer's bytes
 * already handed out, and a refill shorter than the buffer marks the file's end, so no further
 * read call is made. Rewind drops the buffer and that mark before rewinding the file.
 */
#include "cli/read_ahead.h"

#include <algorithm>
#include <cstring>

namespace dncctl {

namespace {

constexpr size_t kReadChunk = 64 * 1024;

}  // namespace

int64_t ReadAhead::Read(void *buffer, size_t length, int *error) {
    auto *out = static_cast<uint8_t *>(buffer);
    size_t done = 0;
    while (done < length) {
        if (taken_ == ahead_.size()) {
            if (ended_) break;
            ahead_.resize(kReadChunk);
            int failed = 0;
            const int64_t got = file_.ReadFully(ahead_.data(), ahead_.size(), &failed);
            if (got < 0) {
                ahead_.clear();
                taken_ = 0;
                if (error != nullptr) *error = failed;
                return -1;
            }
            ahead_.resize(size_t(got));
            taken_ = 0;
            // A short refill is taken as end of file, as ReadFully returns less only then.
            ended_ = size_t(got) < kReadChunk;
            if (got == 0) break;
        }
        const size_t n = std::min(length - done, ahead_.size() - taken_);
        std::memcpy(out + done, ahead_.data() + taken_, n);
        taken_ += n;
        done += n;
    }
    // Less than length only when the file ended.
    return int64_t(done);
}

int ReadAhead::Rewind() {
    ahead_.clear();
    taken_ = 0;
    ended_ = false;
    return file_.Rewind();
}

}  // namespace dncctl
