#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/concurrent.hpp"

using namespace tsl;

TEST(Concurrent, WorkOverlapsAndValuesComeBackInTheCallersOrder) {
    std::atomic<int> started{0};
    auto slow = [&](int value) {
        ++started;
        // Each piece waits until both have started: they can only finish by running side by side.
        while (started.load() < 2) std::this_thread::yield();
        return value;
    };
    Concurrent first([&] { return slow(1); });
    Concurrent second([&] { return std::to_string(slow(2)); });
    EXPECT_EQ(first.get(), 1);
    EXPECT_EQ(second.get(), "2");
}

TEST(Concurrent, WorkNotTakenIsWaitedForAndExceptionsReachGet) {
    int written = 0;
    {
        Concurrent untaken([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            written = 7;
            return 0;
        });
    }
    EXPECT_EQ(written, 7);  // the destructor waited: the local it wrote is still alive
    Concurrent<int> failing([]() -> int { throw std::runtime_error("no"); });
    EXPECT_THROW(failing.get(), std::runtime_error);
}

TEST(Concurrent, FinishedThreadsTakeTheNextWork) {
    std::set<std::thread::id> threads;
    for (int i = 0; i < 20; ++i) {
        Concurrent piece([] { return std::this_thread::get_id(); });
        threads.insert(piece.get());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the thread is idle again by now
    }
    EXPECT_LE(threads.size(), 2u);
    EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
}
