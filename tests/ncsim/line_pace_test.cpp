// The simulated line's timing: how long characters take, when each may be
// handed to the other end, and that nothing arrives before a real line at
// that rate could have carried it. Times are made up, so nothing here
// depends on how fast this machine is.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "ncsim/line_pace.h"

namespace {

using ncsim::CharactersTime;
using ncsim::CharactersWithin;
using ncsim::LinePacer;
using ncsim::LineTime;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

const LineTime kStart = LineTime() + seconds(1000);

TEST(LinePace, CharactersTakeTenBitsEachRoundedUpToTheNanosecond) {
    const struct {
        uint64_t characters;
        uint32_t baud;
        int64_t ns;
    } cases[] = {
        {0, 115200, 0},
        {1, 115200, 86'806},               // 86,805.6 rounded up
        {12, 115200, 1'041'667},           // 1,041,666.7
        {1045, 9600, 1'088'541'667},       // a full block's answer at 9600
        {115200, 115200, 10'000'000'000},  // a rate's worth of characters: ten seconds exactly
        {115201, 115200, 10'000'086'806},
        {273052, 115200, 23'702'430'556},  // a 64 KiB get's characters
        {3, 300, 100'000'000},
        {1'000'000'000'000, 4'000'000, 2'500'000'000'000'000},  // no overflow at the top rate
    };
    for (const auto &c : cases) {
        EXPECT_EQ(CharactersTime(c.characters, c.baud).count(), c.ns) << c.characters << " at " << c.baud;
    }
}

// CharactersWithin is the inverse the pacer relies on: n characters have
// crossed exactly when their time has passed, not a nanosecond sooner.
TEST(LinePace, CharactersWithinIsTheInverseOfCharactersTime) {
    for (const uint32_t baud : {50u, 300u, 9600u, 115200u, 921600u, 4'000'000u}) {
        for (const uint64_t n : {uint64_t(1), uint64_t(7), uint64_t(1045), uint64_t(baud) - 1, uint64_t(baud),
                                 uint64_t(baud) + 1, uint64_t(3) * baud + 11, uint64_t(123'456'789)}) {
            const nanoseconds t = CharactersTime(n, baud);
            EXPECT_EQ(CharactersWithin(t, baud), n) << n << " at " << baud;
            EXPECT_EQ(CharactersWithin(t - nanoseconds(1), baud), n - 1) << n << " at " << baud;
        }
    }
    EXPECT_EQ(CharactersWithin(nanoseconds(-5), 115200), 0u);
    EXPECT_EQ(CharactersWithin(seconds(1), 0), 0u);
}

TEST(LinePace, InputIsCompleteAfterItsOwnTimeBehindWhatStillComesIn) {
    const nanoseconds twenty = CharactersTime(20, 115200);
    const struct {
        const char *name;
        LineTime previous;
        LineTime read;
        LineTime complete;
    } cases[] = {
        {"a quiet line", kStart - seconds(1), kStart, kStart + twenty},
        {"never read yet", LineTime(), kStart, kStart + twenty},
        {"behind characters still coming in", kStart + milliseconds(2), kStart, kStart + milliseconds(2) + twenty},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ncsim::InputComplete(c.previous, c.read, 20, 115200), c.complete) << c.name;
    }
}

// What the pacer hands over at given moments after an answer is queued at
// kStart on a quiet 115200-baud line.
TEST(LinePace, EachCharacterIsHandedOverOnceItsLastBitHasCrossed) {
    const std::string answer = ":0124000400000001F4\r\n";  // 21 characters
    const nanoseconds one = CharactersTime(1, 115200);
    const struct {
        nanoseconds at;
        const char *handedOver;
    } steps[] = {
        {nanoseconds(0), ""},  // the first character has only just started
        {one - nanoseconds(1), ""},
        {one, ":"},
        {one, ""},  // asked again: nothing twice
        {CharactersTime(5, 115200), "0124"},
        {CharactersTime(21, 115200) - nanoseconds(1), "000400000001F4\r"},
        {CharactersTime(21, 115200), "\n"},
        {seconds(5), ""},
    };
    LinePacer pacer(115200);
    pacer.Queue(answer, kStart);
    std::string all;
    for (const auto &s : steps) {
        const std::string got = pacer.TakeArrived(kStart + s.at);
        EXPECT_EQ(got, s.handedOver) << "at " << s.at.count() << " ns";
        all += got;
    }
    EXPECT_EQ(all, answer);
    EXPECT_TRUE(pacer.Empty());
}

// A line carries one character at a time: an answer queued while another is
// going out starts when that one ends, also when the first was handed over
// late; one queued on a line that fell quiet starts when it is queued.
TEST(LinePace, AnAnswerStartsOnceTheLineIsFree) {
    const auto at = [](size_t characters) { return CharactersTime(characters, 115200); };
    const struct {
        const char *name;
        bool takeFirst;          // the first answer is handed over before the second is queued
        nanoseconds takenAt;     // when the first answer's characters are taken
        nanoseconds secondAt;    // when the second answer is queued
        nanoseconds secondDone;  // when its last character has crossed
    } cases[] = {
        {"queued while the first goes out", false, at(10), at(3), at(15)},
        {"queued the moment the first ended", true, at(10), at(10), at(10) + at(5)},
        {"queued for a moment before the first ended, which was handed over late", true, at(10) + at(2), at(8),
         at(10) + at(5)},
        {"queued on a quiet line", true, at(10), seconds(2), seconds(2) + at(5)},
    };
    for (const auto &c : cases) {
        LinePacer pacer(115200);
        pacer.Queue("0123456789", kStart);
        std::string out;
        if (c.takeFirst) out = pacer.TakeArrived(kStart + c.takenAt);
        pacer.Queue("ABCDE", kStart + c.secondAt);
        if (!c.takeFirst) out = pacer.TakeArrived(kStart + c.takenAt);
        EXPECT_EQ(out, "0123456789") << c.name;
        EXPECT_EQ(pacer.TakeArrived(kStart + c.secondDone - nanoseconds(1)), "ABCD") << c.name;
        EXPECT_EQ(pacer.NextWake(), kStart + c.secondDone) << c.name;
        EXPECT_EQ(pacer.TakeArrived(kStart + c.secondDone), "E") << c.name;
    }
}

// Woken at the times NextWake names, the pacer hands over an answer in
// bursts of about a millisecond, the last exactly when the answer's last
// character has crossed: never sooner, and not a tick later.
TEST(LinePace, WakesInBurstsAndExactlyAtTheLastCharacter) {
    const struct {
        uint32_t baud;
        size_t characters;
        size_t burst;
    } cases[] = {{115200, 1045, 11}, {115200, 5, 5}, {9600, 30, 1}, {921600, 500, 92}};
    for (const auto &c : cases) {
        LinePacer pacer(c.baud);
        pacer.Queue(std::string(c.characters, 'x'), kStart);
        size_t handed = 0;
        int wakes = 0;
        while (!pacer.Empty()) {
            const LineTime wake = pacer.NextWake();
            const size_t got = pacer.TakeArrived(wake).size();
            handed += got;
            ++wakes;
            EXPECT_EQ(wake, kStart + CharactersTime(handed, c.baud)) << c.baud;
            EXPECT_EQ(got, std::min(c.burst, c.characters - (handed - got))) << c.baud;
        }
        EXPECT_EQ(handed, c.characters);
        EXPECT_EQ(wakes, int((c.characters + c.burst - 1) / c.burst)) << c.baud;
        EXPECT_EQ(pacer.NextWake(), LineTime::max());
    }
}

}  // namespace
