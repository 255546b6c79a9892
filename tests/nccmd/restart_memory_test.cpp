// Planning a restart of a long program, and reading its stream, take
// memory bounded by a constant and the preview, not by the program's size:
// the program here is 50 MB made up as it is read, and every allocation of
// this test program is counted.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "nccmd/restart_stream.h"

namespace {

std::atomic<size_t> liveBytes{0}, peakBytes{0};

void Count(size_t bytes) {
    const size_t now = liveBytes += bytes;
    size_t peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
}

}  // namespace

// Each block carries its size in front, so that delete can count it. Not
// inlined: the compiler would take the step back to the size for one out
// of the block new returned.
[[gnu::noinline]] void *operator new(size_t size) {
    void *block = std::malloc(size + 16);
    if (block == nullptr) throw std::bad_alloc();
    std::memcpy(block, &size, sizeof size);
    Count(size);
    return static_cast<char *>(block) + 16;
}
[[gnu::noinline]] void operator delete(void *p) noexcept {
    if (p == nullptr) return;
    void *block = static_cast<char *>(p) - 16;
    size_t size;
    std::memcpy(&size, block, sizeof size);
    liveBytes -= size;
    std::free(block);
}
[[gnu::noinline]] void operator delete(void *p, size_t) noexcept { operator delete(p); }

namespace {

// A milling program of `lines` lines, made up as it is read: a tool change
// every 100,000 lines, then moves.
class MadeUpProgram final : public nccmd::ProgramSource {
public:
    explicit MadeUpProgram(size_t lines) : lines_(lines) {}
    bool Rewind() override {
        line_ = 0;
        have_ = at_ = 0;
        return true;
    }
    int64_t Read(char *buffer, size_t n) override {
        size_t done = 0;
        while (done < n) {
            if (at_ == have_) {
                if (line_ == lines_) break;
                Make();
            }
            const size_t part = std::min(n - done, have_ - at_);
            std::memcpy(buffer + done, text_ + at_, part);
            at_ += part;
            done += part;
        }
        return static_cast<int64_t>(done);
    }
    uint64_t Size() {
        uint64_t size = 0;
        Rewind();
        while (line_ < lines_) size += (Make(), have_);
        Rewind();
        return size;
    }

private:
    void Make() {
        const size_t n = line_++;
        if (n == 0) have_ = static_cast<size_t>(std::snprintf(text_, sizeof text_, "G21 G90 G17 G54\r\n"));
        else if (n % 100000 == 1) have_ = static_cast<size_t>(std::snprintf(text_, sizeof text_, "G00 Z50.\r\nT%zu M06\r\n", n / 100000 + 1));
        else if (n % 100000 == 2) have_ = static_cast<size_t>(std::snprintf(text_, sizeof text_, "G43 H%zu Z50. M08\r\n", n / 100000 + 1));
        else have_ = static_cast<size_t>(std::snprintf(text_, sizeof text_, "G01 X%zu.5 Y%zu.25 Z-1. F800\r\n", n % 300, n % 170));
        at_ = 0;
    }
    size_t lines_, line_ = 0;
    char text_[64];
    size_t have_ = 0, at_ = 0;
};

TEST(RestartMemory, PlanningAndStreamingFiftyMegabytesStayWithinAFewHundredKilobytes) {
    MadeUpProgram program(1800000);
    const uint64_t size = program.Size();
    ASSERT_GT(size, 50u * 1000 * 1000);
    const size_t before = liveBytes.load();
    peakBytes = before;
    nccmd::RestartRequest request;
    request.from = nccmd::RestartFrom::kToolChange;
    request.number = 15;
    const nccmd::RestartPlan plan = nccmd::PlanRestart(program, request);
    ASSERT_TRUE(plan.Ok()) << plan.message;
    // Before chunk 1,400,001: 1,400,001 lines and one more for each of the
    // 14 tool changes; then its "G00 Z50." and its "T15 M06".
    EXPECT_EQ(plan.line, 1400017u);
    EXPECT_EQ(plan.programSize, size);
    // Stream it all through a block buffer, as a run does.
    nccmd::RestartStreamReader reader(plan, program);
    uint8_t block[512];
    uint64_t sent = 0;
    while (sent < plan.StreamSize()) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof block, plan.StreamSize() - sent));
        ASSERT_TRUE(reader.Read(block, n));
        sent += n;
    }
    const size_t used = peakBytes.load() - before;
    std::printf("peak allocated while planning and streaming %llu bytes: %zu bytes\n",
                static_cast<unsigned long long>(size), used);
    EXPECT_LT(used, 512u * 1024);
}

}  // namespace
