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

// One read: into the target when `keep`, else only counted.
TransferResult ReadOnce(uint8_t address, const char *remotePath, const ExactReadSteps &steps, int number, bool keep,
                        Tally *tally) {
    if (number > 1 && steps.settle) steps.settle();
    if (steps.starting) steps.starting(number);
    journal::DataTally counted;
    auto sink = [&](const uint8_t *data, size_t n) {
        counted.Add(data, n);
        return !keep || steps.keep(data, n);
    };
    TransferResult result = ReadRemoteFile(address, remotePath, sink, steps.progress, steps.abortRequested);
    *tally = {counted.Bytes(), counted.HexDigest()};
    return result;
}

}  // namespace

ExactRead ReadRemoteFileExact(uint8_t address, const char *remotePath, ReadProof proof, const ExactReadSteps &steps) {
    ExactRead out;
    Tally first;
    out.read = ReadOnce(address, remotePath, steps, ++out.reads, true, &first);
    out.bytes = first.bytes;
    out.sha256 = first.sha256;
    if (!out.read.Succeeded() || proof == ReadProof::kOneRead) return out;

    Tally second;
    out.read = ReadOnce(address, remotePath, steps, ++out.reads, false, &second);
    if (!out.read.Succeeded() || second == first) return out;

    // The two disagree: a third read, kept, decides between them.
    if (!steps.restart()) {
        out.disagree = true;
        return out;
    }
    Tally third;
    out.read = ReadOnce(address, remotePath, steps, ++out.reads, true, &third);
    out.bytes = third.bytes;
    out.sha256 = third.sha256;
    if (out.read.Succeeded() && third != first && third != second) out.disagree = true;
    return out;
}

Comparison CompareRemoteFileExact(uint8_t address, const char *remotePath, uint64_t expectedSize,
                                  FunctionRef<bool()> rewindExpected, ExpectedSource expected, ReadProof proof,
                                  bool stopAtDifference, FunctionRef<void()> settle, ProgressFn progress,
                                  AbortTest abortRequested) {
    auto differs = [](const Comparison &c) { return c.read.Succeeded() && c.firstDifference != kNoDifference; };
    // What a read that differed brought, when it read the whole file: two
    // such reads alike prove the difference.
    std::vector<Tally> differing;
    auto compare = [&](bool stopEarly) {
        journal::DataTally received;
        Comparison c = CompareRemoteFile(address, remotePath, expectedSize, expected, stopEarly, progress,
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

uint8_t NcListDirExact(uint8_t address, const char *text, uint32_t *total, uint8_t *listing, size_t capacity,
                       size_t *received, ReadProof proof, FunctionRef<void()> settle, AbortTest abortRequested) {
    size_t got = 0;
    int listings = 0;
    // One listing into `listing`; what it announced and brought, hashed.
    auto list = [&](Tally *tally) {
        if (++listings > 1 && settle) settle();
        const uint8_t code = NcListDir(address, text, total, listing, capacity, &got, abortRequested);
        if (code == 0) {
            journal::Sha256 hash;
            const uint32_t announced = *total;
            hash.Update(&announced, sizeof announced);
            hash.Update(listing, got);
            *tally = {got, hash.HexDigest()};
        }
        return code;
    };
    Tally first, second, third;
    uint8_t code = list(&first);
    if (code == 0 && proof == ReadProof::kTwoReads) {
        code = list(&second);
        // Every listing went into `listing`: the third, when it sides with
        // either, leaves there what two listings agree on.
        if (code == 0 && second != first) {
            code = list(&third);
            if (code == 0 && third != first && third != second) code = kResultBlocksDisagree;
        }
    }
    if (code != 0) *total = 0;
    if (received != nullptr) *received = code == 0 ? got : 0;
    return code;
}

}  // namespace nccmd
