/*
 * Converts character counts to line time and back at a given baud, and paces outgoing text with
 * them. LinePacer times each run of queued characters from runStart_. TakeArrived hands over what
 * CharactersWithin says has crossed and counts it in taken_. When a run drains, it records free_
 * so the next run starts after it.
 */
#include "ncsim/line_pace.h"

#include <algorithm>

namespace ncsim {
namespace {

using std::chrono::nanoseconds;

// Nanoseconds of `baud` characters: 10 bits each, exactly ten seconds.
constexpr int64_t kBaudCharactersNs = 10'000'000'000;

}  // namespace

// Whole multiples of `baud` characters take exactly ten seconds each; only
// the rest is divided, so the products stay far below 2^63 at any rate up
// to 4 Mbaud.
nanoseconds CharactersTime(uint64_t characters, uint32_t baud) {
    if (baud == 0) return nanoseconds(0);
    const uint64_t tens = characters / baud;
    const uint64_t rest = characters % baud;
    // At 9600 baud, 100 characters give tens 0 and (100·10^10 + 9599) / 9600 = 104166667 ns,
    // rounded up.
    return nanoseconds(int64_t(tens) * kBaudCharactersNs + int64_t((rest * kBaudCharactersNs + baud - 1) / baud));
}

uint64_t CharactersWithin(nanoseconds elapsed, uint32_t baud) {
    if (baud == 0 || elapsed.count() <= 0) return 0;
    const uint64_t ns = uint64_t(elapsed.count());
    return ns / kBaudCharactersNs * baud + (ns % kBaudCharactersNs) * baud / kBaudCharactersNs;
}

LineTime InputComplete(LineTime previous, LineTime now, uint64_t characters, uint32_t baud) {
    return std::max(previous, now) + CharactersTime(characters, baud);
}

// A line carries baud/10 characters a second, so baud/10000 a millisecond: 11 at 115200.
LinePacer::LinePacer(uint32_t baud) : baud_(baud), burst_(std::max<uint64_t>(1, baud / 10000)) {}

void LinePacer::Queue(const std::string &characters, LineTime now) {
    if (characters.empty()) return;
    if (waiting_.empty()) {
        // A new run starts no sooner than the previous run's last character has crossed.
        runStart_ = std::max(now, free_);
        taken_ = 0;
    }
    waiting_ += characters;
}

std::string LinePacer::TakeArrived(LineTime now) {
    if (waiting_.empty() || now < runStart_) return {};
    const uint64_t crossed = CharactersWithin(now - runStart_, baud_);
    // Clamped so that a count below taken_ gives zero rather than wrapping around.
    const size_t count = static_cast<size_t>(std::min<uint64_t>(crossed - std::min(crossed, taken_), waiting_.size()));
    std::string arrived = waiting_.substr(0, count);
    waiting_.erase(0, count);
    taken_ += count;
    if (waiting_.empty()) free_ = runStart_ + CharactersTime(taken_, baud_);
    return arrived;
}

LineTime LinePacer::NextWake() const {
    if (waiting_.empty()) return LineTime::max();
    return runStart_ + CharactersTime(taken_ + std::min<uint64_t>(burst_, waiting_.size()), baud_);
}

}  // namespace ncsim
