// Independent reads run side by side: Concurrent<T> starts a piece of work on a thread of its own
// and get() waits for its value; when no thread can be started the work runs inside get() instead.
// A caller that takes the values in its usual order keeps its usual answers (the first failure in
// that order wins) while the waits overlap. The destructor waits for work whose value was never
// taken, so the work may use the caller's locals by reference.
#pragma once

#include <functional>
#include <mutex>
#include <future>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

namespace tsl {

template <class T>
class Concurrent {
public:
    template <class Work>
    explicit Concurrent(Work&& work) : task_(std::forward<Work>(work)) {
        result_ = task_.get_future();
        try {
            thread_ = std::thread([this] { task_(); });
        } catch (const std::system_error&) {
            // No thread: get() runs the work itself.
        }
    }
    Concurrent(const Concurrent&) = delete;
    Concurrent& operator=(const Concurrent&) = delete;
    ~Concurrent() { wait(); }

    // The work's value; only once.
    T get() {
        wait();
        if (!ran_) task_();
        return result_.get();
    }

private:
    void wait() {
        if (!thread_.joinable()) return;
        thread_.join();
        ran_ = true;
    }

    std::packaged_task<T()> task_;
    std::future<T> result_;
    std::thread thread_;
    bool ran_ = false;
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
        try {
            thread_ = std::thread([this] { task_(); });
        } catch (const std::system_error&) {
            // No thread: the first get() runs the work.
        }
    }
    SharedConcurrent(const SharedConcurrent&) = delete;
    SharedConcurrent& operator=(const SharedConcurrent&) = delete;
    ~SharedConcurrent() {
        if (thread_.joinable()) thread_.join();
    }

    const T& get() const {
        if (!thread_.joinable()) std::call_once(inline_run_, [this] { task_(); });
        return value_.get();
    }

private:
    mutable std::packaged_task<T()> task_;
    std::shared_future<T> value_;
    std::thread thread_;
    mutable std::once_flag inline_run_;
};

template <class Work>
SharedConcurrent(Work&&) -> SharedConcurrent<std::invoke_result_t<std::decay_t<Work>&>>;

}  // namespace tsl
