// The loopback HTTP transport (`tessellary --serve`): the page, its assets and the dispatcher over
// plain HTTP on 127.0.0.1. Every IPC call needs the per-process key; requests for another Host
// (DNS rebinding) or from another Origin are refused. bind() picks the port, run() serves until
// stop(); emit() sends a server-sent event to every /events listener.
//   GET /?key=KEY           index.html with the bridge (policy nonce) and the policy header
//   GET /<asset>            any embedded asset, no key
//   POST /ipc/<name>        header X-Tessellary-Key, JSON object body: 200 result, 422 AppError,
//                           400 the shell's refusal text, 401 without the key
//   GET /events?key=KEY     server-sent events: "event: NAME" and "data: JSON"
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/events.hpp"

namespace tsl {

class Dispatcher;

struct ServeOptions {
    int port = 0;                              // 0: any free port
    std::vector<std::string> dialog_folders;  // answers of plugin:dialog|open, in order
};

class HttpTransport final : public EventSink {
public:
    HttpTransport(Dispatcher& dispatcher, ServeOptions options);
    ~HttpTransport() override;
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;

    // Binds 127.0.0.1 (the given port or any); the port, or none when binding failed.
    std::optional<int> bind();
    // Serves until stop(); call after bind().
    void run();
    // Ends run() (safe from any thread, also before run() started).
    void stop();

    const std::string& key() const;
    // "http://127.0.0.1:PORT/?key=KEY"
    std::string page_url() const;
    // Sends one event to every listener of /events.
    void emit(std::string_view event, const nlohmann::json& payload) override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// 64 lowercase hexadecimal digits of fresh randomness.
std::string new_transport_key();

}  // namespace tsl
