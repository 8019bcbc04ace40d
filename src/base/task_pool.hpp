// A small pool of worker threads for blocking work (git runs, database, keyring). submit() hands
// a job to an idle worker or starts a new one, so jobs never queue behind each other; workers that
// stay idle for a while end. Jobs must not throw: wrap them (the dispatcher does).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace tsl {

class TaskPool {
public:
    // `thread_name` names every worker in the crash log; idle workers end after `idle_time`.
    explicit TaskPool(std::string thread_name = "blocking-worker",
                      std::chrono::milliseconds idle_time = std::chrono::seconds(10));
    ~TaskPool();  // waits for running jobs; queued jobs still run
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    void submit(std::function<void()> job);
    // The same, but never throws: false when no worker could be started, and then the job is
    // neither run nor kept.
    bool try_submit(std::function<void()> job);

    // Workers alive now (for tests).
    std::size_t worker_count();

private:
    // Runs `first` (when set), then the queue's jobs until idle for idle_time_.
    void work(std::stop_token stop, std::list<std::jthread>::iterator self, std::function<void()> first);
    void reap_finished();

    std::string thread_name_;
    std::chrono::milliseconds idle_time_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<std::function<void()>> jobs_;
    std::list<std::jthread> workers_;
    std::vector<std::list<std::jthread>::iterator> finished_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace tsl
