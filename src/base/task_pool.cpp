#include "base/task_pool.hpp"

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
    std::unique_lock lock(mutex_);
    reap_finished();
    jobs_.push_back(std::move(job));
    if (idle_ >= jobs_.size()) {
        lock.unlock();
        wake_.notify_one();
        return;
    }
    // Every idle worker already has a job waiting for it: start one more.
    workers_.emplace_front();
    auto self = workers_.begin();
    *self = std::jthread([this, self](std::stop_token stop) { work(stop, self); });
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

void TaskPool::work(std::stop_token stop, std::list<std::jthread>::iterator self) {
    set_thread_name(thread_name_);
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
