#include "base/concurrent.hpp"

#include "base/task_pool.hpp"

namespace tsl {

bool start_on_reused_thread(std::function<void()> job) {
    // Never destroyed: its idle workers may still wait while the program ends.
    static auto* pool = new TaskPool("concurrent-read");
    return pool->try_submit(std::move(job));
}

}  // namespace tsl
