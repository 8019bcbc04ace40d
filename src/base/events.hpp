// Events from the core to the page (the update download's `update-progress`). A command emits
// through the EventSink of its AppContext; each transport implements one (server-sent events, or
// a script run in the web view) and delivers the event to the page's listeners. An event that no
// page listens to is dropped; emitting never fails and never blocks for long.
#pragma once

#include <mutex>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tsl {

class EventSink {
public:
    virtual ~EventSink() = default;
    // Sends one event to the page; callable from any thread.
    virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
};

// A sink that forwards to a transport attached after the dispatcher was built (the transport needs
// the dispatcher first); drops events while none is attached.
class EventRelay final : public EventSink {
public:
    void attach(EventSink* target);
    void detach() { attach(nullptr); }
    void emit(std::string_view event, const nlohmann::json& payload) override;

private:
    std::mutex mutex_;
    EventSink* target_ = nullptr;
};

}  // namespace tsl
