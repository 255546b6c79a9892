#include "nccmd/exact_read.h"

#include <vector>

#include "journal/data_tally.h"

namespace nccmd {

ReadProof ProofFor(bool serialLine, std::optional<bool> verify) {
    return verify.value_or(serialLine) ? ReadProof::kTwoReads : ReadProof::kOneRead;
}

namespace {

struct Tally {
    uint64_t bytes = 0;
    std::string sha256;

    bool operator==(const Tally &) const = default;
};

enum class Proven { kYes, kReadFailed, kNoTwoAlike };

// The one shape of every proof by reading: read 1; under kTwoReads read 2,
// and when the two differ read 3, which must side with one of them.
// `read(n, &tally)` makes read n and is false when it failed.
Proven ReadUntilTwoAlike(ReadProof proof, FunctionRef<bool(int n, Tally *tally)> read) {
    Tally first, second, third;
    if (!read(1, &first)) return Proven::kReadFailed;
    if (proof == ReadProof::kOneRead) return Proven::kYes;
    if (!read(2, &second)) return Proven::kReadFailed;
    if (second == first) return Proven::kYes;
    if (!read(3, &third)) return Proven::kReadFailed;
    return third == first || third == second ? Proven::kYes : Proven::kNoTwoAlike;
}

// One read: into the target when `keep`, else only counted.
TransferResult ReadOnce(Session &session, uint8_t address, const char *remotePath, const ExactReadSteps &steps, int number, bool keep,
                        Tally *tally) {
    if (number > 1 && steps.settle) steps.settle();
    if (steps.starting) steps.starting(number);
    journal::DataTally counted;
    auto sink = [&](const uint8_t *data, size_t n) {
        counted.Add(data, n);
        return !keep || steps.keep(data, n);
    };
    TransferResult result = ReadRemoteFile(session, address, remotePath, sink, steps.progress, steps.abortRequested);
    *tally = {counted.Bytes(), counted.HexDigest()};
    return result;
}

}  // namespace

ExactRead ReadRemoteFileExact(Session &session, uint8_t address, const char *remotePath, ReadProof proof, const ExactReadSteps &steps) {
    ExactRead out;
    bool cannotStartOver = false;
    auto read = [&](int n, Tally *tally) {
        // The second read is only counted; a third, when the two disagree,
        // is kept in place of the first.
        if (n == 3 && !steps.restart()) {
            cannotStartOver = true;
            return false;
        }
        out.reads = n;
        out.read = ReadOnce(session, address, remotePath, steps, n, n != 2, tally);
        if (n != 2) {
            out.bytes = tally->bytes;
            out.sha256 = tally->sha256;
        }
        return out.read.Succeeded();
    };
    out.disagree = ReadUntilTwoAlike(proof, read) == Proven::kNoTwoAlike || cannotStartOver;
    return out;
}

Comparison CompareRemoteFileExact(Session &session, uint8_t address, const char *remotePath, uint64_t expectedSize,
                                  FunctionRef<bool()> rewindExpected, ExpectedSource expected, ReadProof proof,
                                  bool stopAtDifference, FunctionRef<void()> settle, ProgressFn progress,
                                  AbortTest abortRequested) {
    auto differs = [](const Comparison &c) { return c.read.Succeeded() && c.firstDifference != kNoDifference; };
    // What a read that differed brought, when it read the whole file: two
    // such reads alike prove the difference.
    std::vector<Tally> differing;
    auto compare = [&](bool stopEarly) {
        journal::DataTally received;
        Comparison c = CompareRemoteFile(session, address, remotePath, expectedSize, expected, stopEarly, progress,
                                         abortRequested, &received);
        if (differs(c) && received.Bytes() == c.remoteSize) differing.push_back({received.Bytes(), received.HexDigest()});
        return c;
    };
    Comparison c = compare(stopAtDifference);
    if (proof == ReadProof::kOneRead) return c;
    // A read that matches is proof; one that differs is read whole again,
    // at most twice, until a match or two reads alike.
    auto twoAlike = [&] {
        for (size_t i = 0; i < differing.size(); ++i) {
            for (size_t j = i + 1; j < differing.size(); ++j) {
                if (differing[i] == differing[j]) return true;
            }
        }
        return false;
    };
    for (int again = 0; again < 2 && differs(c) && !twoAlike(); ++again) {
        if (!rewindExpected()) return c;
        if (settle) settle();
        c = compare(false);
    }
    if (differs(c) && !twoAlike()) c.readsDisagree = true;
    return c;
}

uint8_t NcListDirExact(Session &session, uint8_t address, const char *text, uint32_t *total, uint8_t *listing, size_t capacity,
                       size_t *received, ReadProof proof, FunctionRef<void()> settle, AbortTest abortRequested) {
    size_t got = 0;
    uint8_t code = 0;
    // Every listing goes into `listing`: the last, when it sides with an
    // earlier one, leaves there what two listings agree on.
    auto list = [&](int n, Tally *tally) {
        if (n > 1 && settle) settle();
        code = NcListDir(session, address, text, total, listing, capacity, &got, abortRequested);
        if (code != 0) return false;
        journal::Sha256 hash;
        const uint32_t announced = *total;
        hash.Update(&announced, sizeof announced);
        hash.Update(listing, got);
        *tally = {got, hash.HexDigest()};
        return true;
    };
    if (ReadUntilTwoAlike(proof, list) == Proven::kNoTwoAlike) code = kResultBlocksDisagree;
    if (code != 0) *total = 0;
    if (received != nullptr) *received = code == 0 ? got : 0;
    return code;
}

}  // namespace nccmd
