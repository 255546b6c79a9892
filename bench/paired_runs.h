// Two things timed turn about, for benches whose sides are whole runs (a
// program started, a transfer through the window): a busy moment of this
// shared machine then falls on both sides of a round alike, and the median
// over the rounds leaves out the rounds it spoiled anyway.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace bench {

struct PairedRatio {
    bool measured = false;  // false when a run failed
    double median = 0;      // of the rounds' subject rate / baseline rate
    double lowest = 0;
    double highest = 0;
    int rounds = 0;
};

// Runs `baseline` then `subject`, `rounds` times over (after one run of each
// not counted, which fills the caches), each timed by the wall clock. A
// round's ratio is baseline time / subject time: the subject's rate as a
// share of the baseline's for the same work. Each run returns false when it
// failed; the first failure ends the measurement.
//
// With `runsPerRound` above 1 a round runs the two sides turn about that
// many times each and its ratio is that of the two sides' fastest runs in
// it. For runs of a few tens of milliseconds on a shared machine: another
// program taking the processor only ever adds time to a run, and a single
// such run decides a one-run round, while the fastest of several is what the
// work itself took.
PairedRatio MeasurePaired(int rounds, const std::function<bool()> &subject, const std::function<bool()> &baseline,
                          int runsPerRound = 1);

// Keeps the calling thread, the threads it starts and the programs it
// starts while it lives on one processor (the one the thread runs on when
// it is made); the thread's own choice is restored when it goes. A ping-pong
// over loopback between two processors of a virtual machine waits on a
// cross-processor wake-up at every exchange (ten times the time of one
// within a processor here), and which of the two a run gets changes from run
// to run: with both ends of the link on one processor, both sides of a
// comparison get the link's best.
class OnOneProcessor {
public:
    OnOneProcessor();
    explicit OnOneProcessor(int processor);
    ~OnOneProcessor();
    OnOneProcessor(const OnOneProcessor &) = delete;
    OnOneProcessor &operator=(const OnOneProcessor &) = delete;
    // -1 when the system would not.
    int Processor() const { return processor_; }

private:
    int processor_ = -1;
    std::vector<unsigned char> before_;  // the thread's own affinity mask
};

// Prints the rounds' spread and writes the median as one row of the table.
// A processor this thread may run on other than `processor`; -1 when there
// is none.
int OtherProcessor(int processor);

void ReportPaired(const std::string &label, const PairedRatio &ratio, const std::string &goal = {});

}  // namespace bench
