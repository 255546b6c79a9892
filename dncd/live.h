// What the service knows only while it runs: the running jobs (their
// progress and cancel flags) and each machine's last state answer. The
// store holds everything else.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace dncd {

struct RunningJob {
    std::string machine;
    std::atomic<bool> cancel{false};
    std::atomic<uint64_t> done{0};
    std::atomic<uint64_t> total{0};
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

struct MachineState {
    std::optional<bool> online;
    std::optional<int> abnormalCode;
    std::string abnormalText;
    std::string checked;  // ISO time of the last answer or failed query, "" before the first
    std::string since;    // when `online` last changed
};

class LiveBoard {
public:
    std::shared_ptr<RunningJob> Begin(int64_t id, const std::string &machine) {
        std::lock_guard lock(mutex_);
        auto job = std::make_shared<RunningJob>();
        job->machine = machine;
        running_[id] = job;
        return job;
    }
    void End(int64_t id) {
        std::lock_guard lock(mutex_);
        running_.erase(id);
    }
    std::shared_ptr<RunningJob> Running(int64_t id) {
        std::lock_guard lock(mutex_);
        const auto found = running_.find(id);
        return found == running_.end() ? nullptr : found->second;
    }
    std::optional<int64_t> RunningOn(const std::string &machine) {
        std::lock_guard lock(mutex_);
        for (const auto &[id, job] : running_) {
            if (job->machine == machine) return id;
        }
        return std::nullopt;
    }
    MachineState StateOf(const std::string &machine) {
        std::lock_guard lock(mutex_);
        const auto found = states_.find(machine);
        return found == states_.end() ? MachineState{} : found->second;
    }
    // True when online or the abnormal code changed (an event is due).
    bool SetState(const std::string &machine, MachineState state) {
        std::lock_guard lock(mutex_);
        MachineState &old = states_[machine];
        const bool changed = old.online != state.online || old.abnormalCode != state.abnormalCode;
        state.since = old.online != state.online ? state.checked : old.since;
        old = std::move(state);
        return changed;
    }
    void Forget(const std::string &machine) {
        std::lock_guard lock(mutex_);
        states_.erase(machine);
    }

private:
    std::mutex mutex_;
    std::map<int64_t, std::shared_ptr<RunningJob>> running_;
    std::map<std::string, MachineState> states_;
};

}  // namespace dncd
