/*
 * Forwards events under one lock, so once attach returns, no emit is still using the previous
 * target.
 */
#include "base/events.hpp"

namespace tsl {

void EventRelay::attach(EventSink* target) {
    std::lock_guard lock(mutex_);
    target_ = target;
}

void EventRelay::emit(std::string_view event, const nlohmann::json& payload) {
    std::lock_guard lock(mutex_);
    if (target_) target_->emit(event, payload);
}

}  // namespace tsl
