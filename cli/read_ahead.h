// A local file read in large pieces and handed out in the small ones a
// transfer asks for (512 bytes a block): one read call per 64 KiB instead of
// one per block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/files.h"

namespace dncctl {

class ReadAhead {
public:
    explicit ReadAhead(platform::File &file) : file_(file) {}

    // As ReadFully: exactly `length` bytes unless the file ends first; the
    // number handed out, or -1 on a read error (its number in *error when
    // given).
    int64_t Read(void *buffer, size_t length, int *error = nullptr);
    // Back to the file's first byte, forgetting what was read ahead.
    int Rewind();

private:
    platform::File &file_;
    std::vector<uint8_t> ahead_;
    size_t taken_ = 0;  // of ahead_, already handed out
    bool ended_ = false;
};

}  // namespace dncctl
