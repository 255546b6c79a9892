// The local file writer and reader of get and put: what a transfer hands
// over 512 bytes at a time is gathered into large writes, and read in large
// pieces, yet the file still appears whole or not at all, and every byte
// arrives in order whatever the pieces' sizes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#endif

#include "cli/local_files.h"
#include "cli/local_folder.h"
#include "cli/read_ahead.h"

namespace {

namespace fs = std::filesystem;

std::string Pattern(size_t length) {
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i) bytes[i] = char((i * 131 + i / 509) & 0xFF);
    return bytes;
}

std::string Slurp(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A scratch folder, gone after the test.
struct Scratch {
    fs::path folder = fs::temp_directory_path() / ("dncctl-local-io-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    Scratch() {
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    ~Scratch() { fs::remove_all(folder); }
    size_t Entries() const { return size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator())); }
};

// Pieces of every awkward size, some larger than the writer gathers at once.
const std::vector<size_t> kPieces = {1, 511, 512, 513, 4093, 65535, 65536, 65537, 200000, 7};

TEST(WholeFileWriter, GatheredPiecesArriveWholeOnlyAtCommit) {
    Scratch scratch;
    const fs::path target = scratch.folder / "O1.NC";
    std::ofstream(target, std::ios::binary) << "old";
    std::string all;
    for (const size_t n : kPieces) all += Pattern(n);
    {
        dncctl::WholeFileWriter out(target.string(), false);
        ASSERT_TRUE(out.Open()) << out.Error();
        size_t at = 0;
        for (const size_t n : kPieces) {
            ASSERT_TRUE(out.Write(reinterpret_cast<const uint8_t *>(all.data() + at), n)) << out.Error();
            at += n;
            EXPECT_EQ(Slurp(target), "old") << "after " << at << " bytes";
        }
        ASSERT_TRUE(out.Commit()) << out.Error();
    }
    EXPECT_EQ(Slurp(target), all);
    EXPECT_EQ(scratch.Entries(), 1u);  // no temporary file left beside it
}

// A third read of a file replaces the first: what was written before
// StartOver, gathered or already on the disk, never reaches the file.
TEST(WholeFileWriter, StartingOverDropsEverythingWrittenBefore) {
    for (const size_t before : {size_t(700), size_t(200000)}) {
        SCOPED_TRACE(before);
        Scratch scratch;
        const fs::path target = scratch.folder / "O4.NC";
        const std::string first = Pattern(before);
        const std::string second = Pattern(1300).substr(100);
        {
            dncctl::WholeFileWriter out(target.string(), false);
            ASSERT_TRUE(out.Open());
            ASSERT_TRUE(out.Write(reinterpret_cast<const uint8_t *>(first.data()), first.size()));
            ASSERT_TRUE(out.StartOver()) << out.Error();
            ASSERT_TRUE(out.Write(reinterpret_cast<const uint8_t *>(second.data()), second.size()));
            ASSERT_TRUE(out.Commit()) << out.Error();
        }
        EXPECT_EQ(Slurp(target), second);
        EXPECT_EQ(scratch.Entries(), 1u);
    }
    dncctl::WholeFileWriter toStdout("-", false);
    EXPECT_FALSE(toStdout.StartOver());
}

TEST(WholeFileWriter, UncommittedLeavesNothingBehind) {
    Scratch scratch;
    const fs::path target = scratch.folder / "O2.NC";
    {
        dncctl::WholeFileWriter out(target.string(), false);
        ASSERT_TRUE(out.Open());
        const std::string bytes = Pattern(300000);
        for (size_t at = 0; at < bytes.size(); at += 512)
            ASSERT_TRUE(out.Write(reinterpret_cast<const uint8_t *>(bytes.data() + at), std::min<size_t>(512, bytes.size() - at)));
    }
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(scratch.Entries(), 0u);
}

#ifndef _WIN32
// A write the system refuses (here: beyond the process's file size limit)
// may come to light only when the gathered data goes out, at the latest at
// Commit: the commit must then fail and the final name keep its old file.
TEST(WholeFileWriter, AWriteRefusedLateStillFailsTheCommit) {
    Scratch scratch;
    const fs::path target = scratch.folder / "O3.NC";
    std::ofstream(target, std::ios::binary) << "old";
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool committed = true;
    std::string error;
    {
        dncctl::WholeFileWriter out(target.string(), false);
        if (out.Open()) {
            const std::string bytes = Pattern(4000);
            bool written = true;
            for (size_t at = 0; at < bytes.size() && written; at += 500)
                written = out.Write(reinterpret_cast<const uint8_t *>(bytes.data() + at), 500);
            committed = written && out.Commit();
            error = out.Error();
        }
    }
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(committed);
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
    EXPECT_EQ(Slurp(target), "old");
    EXPECT_EQ(scratch.Entries(), 1u);
}
#endif

// Every byte in order whatever the pieces, a short count at the end, then
// nothing; and after Rewind the same again from the start.
TEST(ReadAhead, HandsOutTheFileInAnyPiecesAndRewinds) {
    Scratch scratch;
    const fs::path path = scratch.folder / "in.bin";
    const std::string bytes = Pattern(3 * 65536 + 1000);
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    dncctl::RegularFile file;
    std::string error;
    ASSERT_TRUE(dncctl::OpenRegularFile(path.string(), &file, &error)) << error;
    dncctl::ReadAhead reader(file.file);
    for (const size_t piece : {size_t(512), size_t(1), size_t(65537), size_t(3 * 65536 + 1000)}) {
        SCOPED_TRACE(piece);
        ASSERT_EQ(reader.Rewind(), 0);
        std::string got;
        std::vector<char> buffer(piece);
        int64_t n = 0;
        while ((n = reader.Read(buffer.data(), piece)) == int64_t(piece)) got.append(buffer.data(), piece);
        ASSERT_GE(n, 0);
        EXPECT_EQ(size_t(n), bytes.size() % piece);
        got.append(buffer.data(), size_t(n));
        EXPECT_EQ(got, bytes);
        EXPECT_EQ(reader.Read(buffer.data(), piece), 0);
    }
}

}  // namespace
