#include "shell/http_transport.hpp"

#include <malloc.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <list>
#include <mutex>

#include <fmt/format.h>
#include <httplib.h>

#include "core/commands.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "base/text.hpp"

namespace tsl {
namespace {

constexpr char kJson[] = "application/json; charset=utf-8";
constexpr char kText[] = "text/plain; charset=utf-8";

// Connections served at once (the page keeps a few open, one of them for events); more wait.
constexpr std::size_t kServerThreads = 8;
// The largest call body read; an argument object is never near this.
constexpr std::size_t kMaxBody = 16u << 20;
// After a body at least this large the freed memory goes back to the system at once, so a burst
// of large (hostile) bodies does not stay resident in the threads' allocator arenas.
constexpr std::size_t kTrimAfterBody = 256u << 10;

// Fixed allocator thresholds for the process (fixing them turns off the allocator's own raising
// of them): blocks of 256 KiB and more are mapped on their own and unmapped when freed, and a heap
// gives free space at its top back once more than 1 MiB of it is free. Without them, a burst of
// large bodies raises the thresholds to the bodies' sizes and the memory stays with the threads.
constexpr int kMapBlocksFrom = 256 << 10;
constexpr int kTrimHeapsBeyond = 1 << 20;
void bound_allocator_caches() {
    mallopt(M_MMAP_THRESHOLD, kMapBlocksFrom);
    mallopt(M_TRIM_THRESHOLD, kTrimHeapsBeyond);
}

bool same_secret(std::string_view given, const std::string& key) {
    return given.size() == key.size() && sodium_memcmp(given.data(), key.data(), key.size()) == 0;
}

std::string new_nonce() {
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    char text[sodium_base64_ENCODED_LEN(sizeof bytes, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(text, sizeof text, bytes, sizeof bytes, sodium_base64_VARIANT_ORIGINAL);
    return text;
}

// The answer of one call, handed from whichever thread finishes it to the waiting request.
class PromiseResponder final : public Responder {
public:
    struct Answer {
        int status;
        std::string body;
    };
    void resolve(std::string json) override { set({200, std::move(json)}); }
    void reject_error(std::string json) override { set({422, std::move(json)}); }
    void reject_text(std::string text) override { set({400, std::move(text)}); }
    std::future<Answer> future() { return promise_.get_future(); }

private:
    void set(Answer a) {
        if (!answered_.exchange(true)) promise_.set_value(std::move(a));
    }
    std::atomic<bool> answered_{false};
    std::promise<Answer> promise_;
};

// One /events listener: the events not yet written to it.
struct Listener {
    std::deque<std::string> pending;
};

}  // namespace

std::string new_transport_key() {
    unsigned char bytes[32];
    if (sodium_init() < 0) std::abort();
    randombytes_buf(bytes, sizeof bytes);
    return to_hex(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

struct HttpTransport::Impl {
    Dispatcher& dispatcher;
    ServeOptions options;
    std::string key = new_transport_key();
    int port = 0;
    httplib::Server server;

    std::mutex mutex;  // guards everything below
    std::condition_variable changed;
    std::deque<std::string> dialog_folders;
    std::list<Listener> listeners;
    bool stopping = false;

    Impl(Dispatcher& d, ServeOptions o) : dispatcher(d), options(std::move(o)) {
        bound_allocator_caches();
        dialog_folders.assign(options.dialog_folders.begin(), options.dialog_folders.end());
        routes();
    }

    bool own_host(const std::string& host) const {
        return host == fmt::format("127.0.0.1:{}", port) || host == fmt::format("localhost:{}", port);
    }
    bool own_origin(const std::string& origin) const {
        return origin == fmt::format("http://127.0.0.1:{}", port) || origin == fmt::format("http://localhost:{}", port);
    }
    std::string connect_sources() const { return fmt::format("http://127.0.0.1:{0} http://localhost:{0}", port); }

    void routes() {
        server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
        server.set_payload_max_length(kMaxBody);
        // Answers go out as soon as they are written: without this a page answer that ends in a
        // small last segment waits for the client's delayed acknowledgement.
        server.set_tcp_nodelay(true);
        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            if (!own_host(req.get_header_value("Host")) ||
                (req.has_header("Origin") && !own_origin(req.get_header_value("Origin")))) {
                res.status = 403;
                res.set_content("Forbidden", kText);
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
        // Refusals of the server itself (a body over the limit, a malformed request) answer a text too.
        server.set_error_handler(
            httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
                if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
                res.set_content(refusal_text(res.status), kText);
                return httplib::Server::HandlerResponse::Handled;
            }));
        server.Post(R"(/ipc/(.*))", [this](const httplib::Request& req, httplib::Response& res,
                                          const httplib::ContentReader& reader) { ipc(req, res, reader); });
        server.Get("/events", [this](const httplib::Request& req, httplib::Response& res) { events(req, res); });
        server.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { asset(req, res); });
    }

    static std::string refusal_text(int status) {
        if (status == 413) return fmt::format("The request is too large: a call's body holds at most {} MiB.", kMaxBody >> 20);
        return fmt::format("The request was refused (HTTP status {}).", status);
    }

    // Reads the call's body; without the key its bytes are read past and dropped.
    static std::optional<std::string> read_body(const httplib::Request& req, const httplib::ContentReader& reader,
                                                bool keep) {
        std::string body;
        if (keep) {
            const auto declared = std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10);
            body.reserve(std::min<std::size_t>(declared, kMaxBody));
        }
        const bool read = reader([&](const char* data, std::size_t length) {
            if (keep) body.append(data, length);
            return true;
        });
        if (!read) return std::nullopt;
        return body;
    }

    void ipc(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        const bool authorised = same_secret(req.get_header_value("X-Tessellary-Key"), key);
        auto body = read_body(req, reader, authorised);
        if (!body) {
            if (res.status != 413) res.status = 400;
            res.set_content(refusal_text(res.status), kText);
            return;
        }
        if (!authorised) {
            res.status = 401;
            res.set_content("Unauthorized", kText);
            return;
        }
        const bool large = body->size() >= kTrimAfterBody;
        call(req.matches[1], *body, res);
        if (!large) return;
        *body = std::string();
        malloc_trim(0);
    }

    // Runs one call and puts its answer in the response; the answer's text is moved, not copied.
    void call(const std::string& name, std::string_view body, httplib::Response& res) {
        auto args = read_call_arguments(name, body);
        if (!args) {
            res.status = 400;
            res.set_content(args.error().text, kText);
            return;
        }
        if (name.starts_with("plugin:")) return plugin(name, res);

        auto responder = std::make_shared<PromiseResponder>();
        auto answer = responder->future();
        // This thread waits for the answer anyway, so the command runs here.
        if (!dispatcher.invoke_handler(name, *args, responder, true)) {
            res.status = 400;
            res.set_content(command_not_found_text(name), kText);
            return;
        }
        *args = nullptr;  // the command read what it needs; nothing of the call stays while it runs
        auto a = answer.get();
        res.status = a.status;
        res.body = std::move(a.body);
        res.set_header("Content-Type", a.status == 400 ? kText : kJson);
    }

    void plugin(const std::string& name, httplib::Response& res) {
        if (name != "plugin:dialog|open") {
            res.status = 400;
            res.set_content(fmt::format("Command {} not allowed", name), kText);
            return;
        }
        std::optional<std::string> folder;
        {
            std::lock_guard lock(mutex);
            if (!dialog_folders.empty()) {
                folder = dialog_folders.front();
                dialog_folders.pop_front();
            }
        }
        res.status = 200;
        res.set_content(folder ? nlohmann::json(*folder).dump() : "null", kJson);
    }

    void asset(const httplib::Request& req, httplib::Response& res) {
        const bool page = req.path == "/";
        if (page && !same_secret(req.get_param_value("key"), key)) {
            res.status = 403;
            res.set_content("Forbidden", kText);
            return;
        }
        const EmbeddedAsset* found = find_asset(req.path);
        auto bytes = found ? decode_asset(*found) : std::nullopt;
        if (!bytes) {
            res.status = 404;
            res.set_content("Not Found", kText);
            return;
        }
        if (is_html(*found)) {
            std::string nonce;
            if (page) {
                nonce = new_nonce();
                std::string tag = fmt::format("<script nonce=\"{}\">{}</script>", nonce, http_bridge_script(key));
                auto head = bytes->find("<head>");
                bytes->insert(head == std::string::npos ? 0 : head + 6, tag);
            }
            res.set_header("Content-Security-Policy", content_security_policy(*found, connect_sources(), nonce));
            res.set_header("Cache-Control", "no-store");
        }
        res.status = 200;
        res.set_content(std::move(*bytes), std::string(found->content_type));
    }

    void events(const httplib::Request& req, httplib::Response& res) {
        if (!same_secret(req.get_param_value("key"), key)) {
            res.status = 403;
            res.set_content("Forbidden", kText);
            return;
        }
        std::list<Listener>::iterator me;
        {
            std::lock_guard lock(mutex);
            listeners.emplace_back();
            me = std::prev(listeners.end());
        }
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, me](std::size_t, httplib::DataSink& sink) {
                std::unique_lock lock(mutex);
                changed.wait_for(lock, std::chrono::seconds(15), [&] { return stopping || !me->pending.empty(); });
                if (stopping) return false;
                std::string chunk;
                if (me->pending.empty()) chunk = ": keep-alive\n\n";
                while (!me->pending.empty()) {
                    chunk += me->pending.front();
                    me->pending.pop_front();
                }
                lock.unlock();
                return sink.write(chunk.data(), chunk.size());
            },
            [this, me](bool) {
                std::lock_guard lock(mutex);
                listeners.erase(me);
            });
    }
};

HttpTransport::HttpTransport(Dispatcher& dispatcher, ServeOptions options)
    : impl_(std::make_unique<Impl>(dispatcher, std::move(options))) {}

HttpTransport::~HttpTransport() { stop(); }

std::optional<int> HttpTransport::bind() {
    if (impl_->options.port > 0) {
        if (!impl_->server.bind_to_port("127.0.0.1", impl_->options.port)) return std::nullopt;
        impl_->port = impl_->options.port;
    } else {
        int port = impl_->server.bind_to_any_port("127.0.0.1");
        if (port <= 0) return std::nullopt;
        impl_->port = port;
    }
    return impl_->port;
}

void HttpTransport::run() {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopping) return;
    }
    impl_->server.listen_after_bind();
}

void HttpTransport::stop() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->changed.notify_all();
    impl_->server.stop();
}

const std::string& HttpTransport::key() const { return impl_->key; }

std::string HttpTransport::page_url() const { return fmt::format("http://127.0.0.1:{}/?key={}", impl_->port, impl_->key); }

void HttpTransport::emit(std::string_view event, const nlohmann::json& payload) {
    std::string message = fmt::format("event: {}\ndata: {}\n\n", event,
                                      payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    {
        std::lock_guard lock(impl_->mutex);
        for (auto& l : impl_->listeners) l.pending.push_back(message);
    }
    impl_->changed.notify_all();
}

}  // namespace tsl
