#include "base/concurrent.hpp"

#include <chrono>
#include <memory>
#include <vector>

#include "base/crash_log.hpp"

namespace tsl {
namespace {

// An idle thread ends after this long without work.
constexpr std::chrono::seconds kReusedThreadIdle{10};

// The reused threads. Each waits on a slot of its own, so a job is handed to exactly one thread
// and none is ever queued: one that cannot be handed over is not taken at all.
class ReusedThreads {
public:
    bool start(std::function<void()> job) {
        std::unique_lock lock(mutex_);
        if (!idle_.empty()) {
            auto slot = idle_.back();
            idle_.pop_back();
            slot->job = std::move(job);
            slot->wake.notify_one();
            return true;
        }
        auto slot = std::make_shared<Slot>();
        slot->job = std::move(job);
        lock.unlock();
        try {
            std::thread([this, slot] { run(slot); }).detach();
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

private:
    struct Slot {
        std::function<void()> job;
        std::condition_variable wake;
    };

    void run(const std::shared_ptr<Slot>& slot) {
        set_thread_name("concurrent-read");
        for (;;) {
            auto job = std::move(slot->job);
            slot->job = nullptr;
            job();
            job = nullptr;  // what the job held goes before the thread waits
            std::unique_lock lock(mutex_);
            idle_.push_back(slot);
            if (!slot->wake.wait_for(lock, kReusedThreadIdle, [&] { return slot->job != nullptr; })) {
                std::erase(idle_, slot);
                return;
            }
        }
    }

    std::mutex mutex_;
    std::vector<std::shared_ptr<Slot>> idle_;  // guarded by mutex_, as every idle slot's job
};

// Never destroyed: detached threads may still wait on it while the program ends.
ReusedThreads& reused_threads() {
    static auto* threads = new ReusedThreads();
    return *threads;
}

}  // namespace

bool start_on_reused_thread(std::function<void()> job) { return reused_threads().start(std::move(job)); }

}  // namespace tsl
