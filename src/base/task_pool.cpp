#include "base/task_pool.hpp"

#include <system_error>

#include "base/crash_log.hpp"

namespace tsl {

TaskPool::TaskPool(std::string thread_name, std::chrono::milliseconds idle_time)
    : thread_name_(std::move(thread_name)), idle_time_(idle_time) {}

TaskPool::~TaskPool() {
    std::list<std::jthread> workers;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        workers.swap(workers_);
        finished_.clear();
    }
    wake_.notify_all();
    for (auto& w : workers) {
        if (w.joinable()) w.join();
    }
}

void TaskPool::submit(std::function<void()> job) {
    if (!try_submit(std::move(job))) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

bool TaskPool::try_submit(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    reap_finished();
    if (idle_ > jobs_.size()) {
        jobs_.push_back(std::move(job));
        lock.unlock();
        wake_.notify_one();
        return true;
    }
    // Every idle worker already has a job waiting for it: one more starts with this job as its
    // first, so a start that fails leaves nothing queued.
    workers_.emplace_front();
    auto self = workers_.begin();
    try {
        *self = std::jthread([this, self, first = std::move(job)](std::stop_token stop) mutable {
            work(stop, self, std::move(first));
        });
    } catch (const std::system_error&) {
        workers_.erase(self);
        return false;
    }
    return true;
}

std::size_t TaskPool::worker_count() {
    std::lock_guard lock(mutex_);
    reap_finished();
    return workers_.size();
}

// Joins workers that ended by idling out (called with the mutex held).
void TaskPool::reap_finished() {
    for (auto it : finished_) {
        it->join();
        workers_.erase(it);
    }
    finished_.clear();
}

void TaskPool::work(std::stop_token stop, std::list<std::jthread>::iterator self, std::function<void()> first) {
    set_thread_name(thread_name_);
    if (first) {
        first();
        first = nullptr;
    }
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        bool woke = wake_.wait_for(lock, stop, idle_time_, [&] { return !jobs_.empty() || stopping_; });
        --idle_;
        if (!woke || jobs_.empty()) {
            if (stopping_ && jobs_.empty()) return;  // the destructor joins us
            if (stopping_) continue;
            finished_.push_back(self);  // idled out: the next submit or count joins us
            return;
        }
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}

}  // namespace tsl
