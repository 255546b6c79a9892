// The rule for a read that is kept: how many reads are made, which one is
// kept, when the line is settled, and that reads which never agree are an
// error, never a file.
#include "nccmd/exact_read.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "journal/sha256.h"
#include "tests/nccmd/scripted_controller.h"

namespace {

using namespace scripted_nc;

// Serves read n of the file (counted by its opening requests) from
// versions[n - 1]; the last version answers every read after it. A version
// may fail one block with an exception.
struct ChangingFile {
    std::vector<Bytes> versions;
    uint32_t failRead = 0;  // this read's block 1 gets exception 0x05 (0: none)
    int reads = 0;

    Responder Respond() {
        return [this](const Request &r) {
            const uint32_t number = ReadBigEndian32(r.payload, 0);
            if (number == 0) ++reads;
            const Bytes &file = versions[std::min<size_t>(size_t(reads), versions.size()) - 1];
            if (number == 1 && uint32_t(reads) == failRead) return Exception(0x05);
            return ServeFile(file)(r);
        };
    }
};

struct Reader {
    Bytes kept;
    int restarts = 0;
    bool canRestart = true;
    int settles = 0;
    std::vector<int> started;

    nccmd::ExactRead Read(nccmd::ReadProof proof) {
        auto restart = [this] {
            ++restarts;
            kept.clear();
            return canRestart;
        };
        auto keep = [this](const uint8_t *data, size_t n) {
            kept.insert(kept.end(), data, data + n);
            return true;
        };
        auto settle = [this] { ++settles; };
        auto starting = [this](int read) { started.push_back(read); };
        nccmd::ExactReadSteps steps;
        steps.restart = restart;
        steps.keep = keep;
        steps.settle = settle;
        steps.starting = starting;
        return nccmd::ReadRemoteFileExact(scripted_nc::TheSession(), 1, "\\PRG\\F.NC", proof, steps);
    }
};

TEST(ReadRemoteFileExact, KeepsAReadOnlyWhenItIsProven) {
    const Bytes a = Pattern(1300, 1);
    Bytes b = a;
    b[700] ^= 0x01;  // one bit, past a frame checksum's reach
    Bytes c = a;
    c[1299] ^= 0x40;
    Bytes shorter(a.begin(), a.begin() + 1024);  // a stale announcement's size
    struct Case {
        const char *name;
        nccmd::ReadProof proof;
        std::vector<Bytes> versions;
        int reads;
        bool exact;
        Bytes kept;  // when exact
    };
    using enum nccmd::ReadProof;
    const Case cases[] = {
        {"one read is enough over UDP", kOneRead, {b}, 1, true, b},
        {"two reads alike", kTwoReads, {a}, 2, true, a},
        {"the first read damaged: the third sides with the second", kTwoReads, {b, a}, 3, true, a},
        {"the second read damaged: the third sides with the first", kTwoReads, {a, b, a}, 3, true, a},
        {"reads of another size disagree like damage", kTwoReads, {shorter, a}, 3, true, a},
        {"three reads, no two alike", kTwoReads, {a, b, c}, 3, false, {}},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        ChangingFile file{test.versions};
        Install(file.Respond());
        Reader reader;
        const nccmd::ExactRead read = reader.Read(test.proof);
        EXPECT_EQ(read.reads, test.reads);
        EXPECT_EQ(file.reads, test.reads);
        EXPECT_EQ(read.Exact(), test.exact);
        EXPECT_EQ(read.disagree, !test.exact);
        // The line is settled before every read but the first.
        EXPECT_EQ(reader.settles, test.reads - 1);
        std::vector<int> expectedStarts;
        for (int n = 1; n <= test.reads; ++n) expectedStarts.push_back(n);
        EXPECT_EQ(reader.started, expectedStarts);
        if (test.exact) {
            EXPECT_EQ(reader.kept, test.kept);
            EXPECT_EQ(read.bytes, test.kept.size());
            EXPECT_EQ(read.sha256, journal::Sha256Hex(test.kept.data(), test.kept.size()));
        }
    }
}

// Standard output cannot take back the first read: reads that disagree
// end as an error there, without a third read.
TEST(ReadRemoteFileExact, ATargetThatCannotStartOverEndsADisagreement) {
    const Bytes a = Pattern(600, 2);
    Bytes b = a;
    b[5] ^= 0x02;
    ChangingFile file{{a, b}};
    Install(file.Respond());
    Reader reader;
    reader.canRestart = false;
    const nccmd::ExactRead read = reader.Read(nccmd::ReadProof::kTwoReads);
    EXPECT_TRUE(read.disagree);
    EXPECT_FALSE(read.Exact());
    EXPECT_EQ(read.reads, 2);
    EXPECT_EQ(file.reads, 2);
}

// A read that fails ends the whole at once with its own result: a failed
// second read proves nothing, and is not taken for agreement.
TEST(ReadRemoteFileExact, AFailedReadEndsItWithItsResult) {
    for (const uint32_t failRead : {1u, 2u, 3u}) {
        SCOPED_TRACE(failRead);
        const Bytes a = Pattern(900, 3);
        Bytes b = a;
        b[100] ^= 0x10;
        ChangingFile file{{a, b, a}, failRead};
        Install(file.Respond());
        Reader reader;
        const nccmd::ExactRead read = reader.Read(nccmd::ReadProof::kTwoReads);
        EXPECT_EQ(read.read.code, 0x05);
        EXPECT_FALSE(read.Exact());
        EXPECT_EQ(read.reads, int(failRead));
    }
}

// A listing on a serial line counts when two listings agree: a name or a
// size damaged on the line never reaches a delete or a diff.
TEST(NcListDirExact, AListingCountsWhenTwoAgree) {
    const Bytes good = Pattern(60, 8);  // three entries
    Bytes damaged = good;
    damaged[23] ^= 0x04;  // a letter of the second name
    Bytes other = good;
    other[56] ^= 0x01;    // the third entry's size
    struct Case {
        const char *name;
        nccmd::ReadProof proof;
        std::vector<Bytes> versions;
        int listings;
        uint8_t code;
    };
    using enum nccmd::ReadProof;
    const Case cases[] = {
        {"one listing over UDP", kOneRead, {damaged}, 1, 0},
        {"two alike", kTwoReads, {good}, 2, 0},
        {"the first damaged", kTwoReads, {damaged, good}, 3, 0},
        {"no two alike", kTwoReads, {damaged, good, other}, 3, nccmd::kResultBlocksDisagree},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        ChangingFile file{test.versions};
        Install(file.Respond());
        uint8_t listing[nccmd::kListingBufferSize] = {};
        uint32_t total = 0;
        size_t received = 0;
        int settles = 0;
        auto settle = [&] { ++settles; };
        const uint8_t code = nccmd::NcListDirExact(scripted_nc::TheSession(), 1, "%DirList%%\\", &total, listing, sizeof listing, &received,
                                                   test.proof, settle);
        EXPECT_EQ(code, test.code);
        EXPECT_EQ(file.reads, test.listings);
        EXPECT_EQ(settles, test.listings - 1);
        if (code == 0) {
            const Bytes expected = test.proof == kOneRead ? damaged : good;
            EXPECT_EQ(Bytes(listing, listing + received), expected);
            EXPECT_EQ(total, expected.size());
        } else {
            EXPECT_EQ(received, 0u);
            EXPECT_EQ(total, 0u);
        }
    }
}

// A read-back that matches is proof by itself. Under two-read proof one
// that differs is read whole again: two differing reads alike prove the
// difference, a match proves the file the same, and reads that keep
// disagreeing prove nothing.
TEST(CompareRemoteFileExact, ADifferenceCountsOnlyWhenTwoReadsBringTheSameBytes) {
    const Bytes a = Pattern(1100, 4);
    Bytes b = a;
    b[600] ^= 0x08;
    Bytes c = a;
    c[900] ^= 0x01;
    struct Case {
        const char *name;
        nccmd::ReadProof proof;
        bool stopAtDifference;
        std::vector<Bytes> versions;
        int reads;
        bool same;
        bool disagree;
    };
    using enum nccmd::ReadProof;
    const Case cases[] = {
        {"matches at once", kTwoReads, false, {a}, 1, true, false},
        {"noise in the first read-back", kTwoReads, false, {b, a}, 2, true, false},
        {"two whole reads alike: it differs", kTwoReads, false, {b, b}, 2, false, false},
        {"a read stopped at the difference proves nothing", kTwoReads, true, {b, b, b}, 3, false, false},
        {"noise twice, then a match", kTwoReads, true, {b, c, a}, 3, true, false},
        {"noise in the second read-back: the first and third alike", kTwoReads, false, {b, c, b}, 3, false, false},
        {"three reads, no two alike", kTwoReads, true, {b, c, Bytes(a.begin(), a.end() - 1)}, 3, false, true},
        {"one read-back over UDP", kOneRead, false, {b, a}, 1, false, false},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        ChangingFile file{test.versions};
        Install(file.Respond());
        size_t at = 0;
        int rewinds = 0;
        int settles = 0;
        auto rewind = [&] {
            ++rewinds;
            at = 0;
            return true;
        };
        auto expected = [&](uint8_t *buffer, size_t n) -> int64_t {
            const size_t give = std::min(n, a.size() - at);
            std::copy(a.begin() + long(at), a.begin() + long(at + give), buffer);
            at += give;
            return int64_t(give);
        };
        auto settle = [&] { ++settles; };
        const nccmd::Comparison comparison = nccmd::CompareRemoteFileExact(scripted_nc::TheSession(), 
            1, "\\PRG\\F.NC", a.size(), rewind, expected, test.proof, test.stopAtDifference, settle);
        EXPECT_EQ(file.reads, test.reads);
        EXPECT_EQ(comparison.Same(), test.same);
        EXPECT_EQ(comparison.readsDisagree, test.disagree);
        EXPECT_EQ(settles, test.reads - 1);
        EXPECT_EQ(rewinds, test.reads - 1);
    }
}

}  // namespace
