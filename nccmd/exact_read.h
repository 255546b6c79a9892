// The one rule for a remote file read that a front end keeps or trusts: the
// read counts only when it is proven.
//
// On a serial line the frame checksum covers only the first (length mod
// 256) characters of a frame, so a bit flipped beyond them that still
// leaves a hex digit arrives as a wrong byte in a good-looking frame, and a
// block number cannot tell block k of one file from block k of the file
// read just before it. Noise does not strike two reads alike: there a read
// is proven by a second read with the same size and SHA-256, or, when the
// bytes it should hold are known, by one read that matches them. Reads that
// disagree are settled by a third; when no two of three agree the read
// fails, naming the file. Before a file is read again the line is drained
// of late answers (`settle`), so a stale block never meets the next read's
// request. Over UDP each datagram carries its own checksum and each exchange
// its own socket: one read is proof unless the user asks for two.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "nccmd/compare_remote.h"
#include "nccmd/function_ref.h"
#include "nccmd/transfers.h"

namespace nccmd {

// The proof a link needs unless the user says otherwise: two reads on a
// serial line, one over UDP. `verify` is the user's --verify/--no-verify.
ReadProof ProofFor(bool serialLine, std::optional<bool> verify = std::nullopt);

struct ExactReadSteps {
    // Required: empty the target before a read whose bytes are kept
    // instead of the first's; false when it cannot (standard output).
    FunctionRef<bool()> restart;
    // Required: the kept read's bytes, in order.
    BlockSink keep;
    // Optional: drains late answers before the file is read again.
    FunctionRef<void()> settle;
    // Optional: before read 1, 2 and 3 (a progress bar's label).
    FunctionRef<void(int read)> starting;
    ProgressFn progress;
    AbortTest abortRequested;
};

struct ExactRead {
    TransferResult read;  // of the last read made
    int reads = 0;        // reads made
    bool disagree = false;  // no two reads alike, or the target could not start over
    uint64_t bytes = 0;   // of the bytes kept
    std::string sha256;   // of the bytes kept, hex

    bool Exact() const { return read.Succeeded() && !disagree; }
};

// Reads `remotePath` into `steps.keep` under `proof`. A read that fails
// (result code, abort, a target that cannot keep the bytes) ends it at once
// with that read's result.
ExactRead ReadRemoteFileExact(Session &session, uint8_t address, const char *remotePath, ReadProof proof, const ExactReadSteps &steps);

// CompareRemoteFile under `proof`. A comparison that finds the file the
// same is proof by itself. Under kTwoReads one that finds a difference is
// made again (after `settle`, reading the whole file), at most twice: the
// file differs only when two reads that differ brought the same bytes; when
// none does, readsDisagree says that nothing is proven. The last
// comparison's result is returned.
Comparison CompareRemoteFileExact(Session &session, uint8_t address, const char *remotePath, uint64_t expectedSize,
                                  FunctionRef<bool()> rewindExpected, ExpectedSource expected, ReadProof proof,
                                  bool stopAtDifference, FunctionRef<void()> settle = {}, ProgressFn progress = {},
                                  AbortTest abortRequested = {});

// NcListDir under `proof`. Under kTwoReads the directory is listed twice
// (after `settle`), a third time when the two disagree, all into `listing`,
// and the listing counts only when two are alike (announced size, bytes
// received and every byte): a name or size damaged on the line never
// reaches a caller that would act on it. No two alike:
// kResultBlocksDisagree.
uint8_t NcListDirExact(Session &session, uint8_t address, const char *text, uint32_t *total, uint8_t *listing, size_t capacity,
                       size_t *received, ReadProof proof, FunctionRef<void()> settle = {},
                       AbortTest abortRequested = {});

}  // namespace nccmd
