/*
 * Reads the remote file through ReadRemoteFile and, for each block, pulls as many expected bytes
 * and records the first offset where they differ. The announcement callback keeps the remote size,
 * and after the read a size mismatch with every read byte agreeing still counts as a difference.
 */
#include "nccmd/compare_remote.h"

#include <algorithm>

namespace nccmd {

Comparison CompareRemoteFile(Session &session, uint8_t address, const char *remotePath, uint64_t expectedSize, ExpectedSource expected,
                             bool stopAtDifference, ProgressFn progress, AbortTest abortRequested,
                             journal::DataTally *received) {
    Comparison c;
    uint64_t offset = 0;
    bool unreadable = false;
    uint8_t mine[kBlockSize];
    auto sink = [&](const uint8_t *data, size_t length) {
        if (received != nullptr) received->Add(data, length);
        // Blocks are never longer than kBlockSize; the bound keeps it so.
        const size_t n = std::min(length, sizeof mine);
        const int64_t got = expected(mine, n);
        if (got < 0) {
            unreadable = true;
            return false;
        }
        for (size_t i = 0; i < length && c.firstDifference == kNoDifference; ++i) {
            // A byte past what the expected source gave counts as different: a 100-byte block at
            // offset 0 with only 60 expected bytes sets firstDifference to 60.
            if (i >= n || int64_t(i) >= got || data[i] != mine[i]) c.firstDifference = offset + i;
        }
        offset += length;
        return !(stopAtDifference && c.firstDifference != kNoDifference);
    };
    auto announced = [&](uint64_t done, uint64_t total) {
        c.remoteSize = total;
        if (progress) progress(done, total);
    };
    c.read = ReadRemoteFile(session, address, remotePath, sink, announced, abortRequested);
    c.read.localFailure = unreadable;
    // Sizes differ while every byte read agreed: 500 bytes read against 520 expected sets
    // firstDifference to 500, where the shorter side ends.
    if (c.read.Succeeded() && c.firstDifference == kNoDifference && offset != expectedSize)
        c.firstDifference = std::min(offset, expectedSize);
    return c;
}

}  // namespace nccmd
