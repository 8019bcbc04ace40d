// Independent reads run side by side: Concurrent<T> starts a piece of work on a thread of its own
// and get() waits for its value; when no thread can be started the work runs inside get() instead.
// A caller that takes the values in its usual order keeps its usual answers (the first failure in
// that order wins) while the waits overlap. The destructor waits for work whose value was never
// taken, so the work may use the caller's locals by reference. The threads are reused: one that
// finished its work waits a while for the next, as starting a thread can cost more than the work
// (its stack is mapped while git children start beside it).
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <future>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

namespace tsl {

// Runs `job` on an idle reused thread, or on a new one; false when no thread could be had (the
// job is then not run).
bool start_on_reused_thread(std::function<void()> job);

// Set by the work's thread when it is done; waited for by the owner, who may then free it.
class DoneSignal {
public:
    void set() {
        std::lock_guard lock(mutex_);
        done_ = true;
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return done_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
};

template <class T>
class Concurrent {
public:
    template <class Work>
    explicit Concurrent(Work&& work) : task_(std::forward<Work>(work)) {
        result_ = task_.get_future();
        started_ = start_on_reused_thread([this] {
            task_();
            done_.set();
        });
    }
    Concurrent(const Concurrent&) = delete;
    Concurrent& operator=(const Concurrent&) = delete;
    ~Concurrent() {
        if (started_) done_.wait();
    }

    // The work's value; only once.
    T get() {
        if (started_) {
            done_.wait();
        } else {
            task_();
        }
        return result_.get();
    }

private:
    std::packaged_task<T()> task_;
    std::future<T> result_;
    DoneSignal done_;
    bool started_ = false;
};

template <class Work>
Concurrent(Work&&) -> Concurrent<std::invoke_result_t<std::decay_t<Work>&>>;

}  // namespace tsl

namespace tsl {

// Like Concurrent, but any number of callers, on any threads, may wait for the one value: get()
// hands out a reference that stays valid while the object lives.
template <class T>
class SharedConcurrent {
public:
    template <class Work>
    explicit SharedConcurrent(Work&& work) : task_(std::forward<Work>(work)) {
        value_ = task_.get_future().share();
        started_ = start_on_reused_thread([this] {
            task_();
            done_.set();
        });
    }
    SharedConcurrent(const SharedConcurrent&) = delete;
    SharedConcurrent& operator=(const SharedConcurrent&) = delete;
    ~SharedConcurrent() {
        if (started_) done_.wait();
    }

    const T& get() const {
        if (!started_) std::call_once(inline_run_, [this] { task_(); });
        return value_.get();
    }

private:
    mutable std::packaged_task<T()> task_;
    std::shared_future<T> value_;
    mutable DoneSignal done_;
    bool started_ = false;
    mutable std::once_flag inline_run_;
};

template <class Work>
SharedConcurrent(Work&&) -> SharedConcurrent<std::invoke_result_t<std::decay_t<Work>&>>;

}  // namespace tsl
