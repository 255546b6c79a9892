/*
 * Times a subject against a baseline turn about and summarises the baseline-over-subject ratios,
 * pins the process to one processor for the duration of a scope, and prints the result through
 * ReportRow. MeasurePaired alternates the two callables so drift in machine load hits both alike;
 * ReportPaired prints its PairedRatio, or "(failed)" when nothing was measured.
 */
#include "bench/paired_runs.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/ratio_report.h"

namespace bench {

namespace {

// Seconds one run took, or a negative number when it failed.
double Timed(const std::function<bool()> &run) {
    // A failed run gives -1 whatever time it took, so callers only need to check the sign.
    const auto start = std::chrono::steady_clock::now();
    const bool ok = run();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ok ? seconds : -1.0;
}

}  // namespace

PairedRatio MeasurePaired(int rounds, const std::function<bool()> &subject, const std::function<bool()> &baseline,
                          int runsPerRound) {
    PairedRatio result;
    // One untimed warm-up of each side; if either fails, the result stays unmeasured.
    if (Timed(baseline) < 0 || Timed(subject) < 0) return result;
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        double base = 0;
        double measured = 0;
        // A runsPerRound below 1 still runs once; each side keeps its fastest run of the round.
        for (int run = 0; run < std::max(1, runsPerRound); ++run) {
            const double b = Timed(baseline);
            const double m = Timed(subject);
            // A zero subject time is refused too, since it is the divisor; any failure throws away
            // all rounds so far.
            if (b < 0 || m <= 0) return result;
            base = run == 0 ? b : std::min(base, b);
            measured = run == 0 ? m : std::min(measured, m);
        }
        // Above 1 means the subject is faster: base 2.0 s over measured 1.6 s gives 1.25.
        ratios.push_back(base / measured);
    }
    if (ratios.empty()) return result;
    std::sort(ratios.begin(), ratios.end());
    const size_t middle = ratios.size() / 2;
    // With four ratios 0.9, 1.0, 1.2 and 1.4, the median is (1.0 + 1.2) / 2 = 1.1.
    result.median = ratios.size() % 2 == 1 ? ratios[middle] : (ratios[middle - 1] + ratios[middle]) / 2;
    result.lowest = ratios.front();
    result.highest = ratios.back();
    result.rounds = int(ratios.size());
    result.measured = true;
    return result;
}

OnOneProcessor::OnOneProcessor() : OnOneProcessor(sched_getcpu()) {}

OnOneProcessor::OnOneProcessor(int processor) {
    // A negative processor, such as sched_getcpu's -1 on failure, leaves the affinity alone.
    if (processor < 0) return;
    cpu_set_t before;
    if (sched_getaffinity(0, sizeof before, &before) != 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(processor, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) return;
    before_.assign(reinterpret_cast<unsigned char *>(&before), reinterpret_cast<unsigned char *>(&before) + sizeof before);
    // Set only once pinning succeeded, so the destructor restores the old mask only then.
    processor_ = processor;
}

OnOneProcessor::~OnOneProcessor() {
    if (processor_ < 0) return;
    cpu_set_t before;
    std::memcpy(&before, before_.data(), sizeof before);
    sched_setaffinity(0, sizeof before, &before);
}

int OtherProcessor(int processor) {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return -1;
    // Returns the first allowed processor other than the given one, or -1 when there is none.
    for (int i = 0; i < CPU_SETSIZE; ++i)
        if (i != processor && CPU_ISSET(i, &allowed)) return i;
    return -1;
}

void ReportPaired(const std::string &label, const PairedRatio &ratio, const std::string &goal) {
    if (!ratio.measured) {
        ReportRow(label, "(failed)", goal);
        return;
    }
    std::printf("%s: %d rounds, from %.3f to %.3f\n", label.c_str(), ratio.rounds, ratio.lowest, ratio.highest);
    char value[32];
    std::snprintf(value, sizeof value, "%.3f", ratio.median);
    ReportRow(label, value, goal);
}

}  // namespace bench
