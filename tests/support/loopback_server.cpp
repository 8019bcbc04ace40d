#include "support/loopback_server.hpp"

#include <httplib.h>

#include <cctype>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/fixtures.hpp"

namespace tsl::testing {

struct LoopbackServer::Impl {
    Handler handler;
    Scheme scheme;
    std::unique_ptr<TempDir> cert_dir;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = 0;
    mutable std::mutex mutex;
    std::vector<LoopbackRequest> requests;

    void serve(const httplib::Request& req, httplib::Response& res) {
        LoopbackRequest request{req.method, req.target, {}, req.body};
        for (const auto& [name, value] : req.headers) {
            std::string lower = name;
            // The cast to unsigned char matters because tolower is undefined for negative char
            // values.
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            request.headers[lower] = value;
        }
        {
            std::lock_guard lock(mutex);
            requests.push_back(request);
        }
        // The lock is already released here, so a handler may call requests() without deadlock,
        // but handlers can run concurrently and must guard their own state.
        LoopbackResponse answer = handler(request);
        res.status = answer.status;
        for (const auto& [name, value] : answer.headers) res.set_header(name, value);
        res.set_content(answer.body, answer.content_type.c_str());
    }
};

LoopbackServer::LoopbackServer(Handler handler, Scheme scheme) : impl_(std::make_unique<Impl>()) {
    impl_->handler = std::move(handler);
    impl_->scheme = scheme;
    if (scheme == Scheme::Https) {
        impl_->cert_dir = std::make_unique<TempDir>();
        const auto& d = impl_->cert_dir->path();
        // The key is left unencrypted so it loads without a passphrase, and the IP is a
        // subjectAltName because clients match addresses against that.
        auto made = run_program({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                 "-nodes", "-keyout", (d / "key.pem").string(), "-out", (d / "cert.pem").string(), "-days",
                                 "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                                d);
        if (made.status != 0) throw std::runtime_error("openssl could not make a certificate: " + made.err);
        impl_->server = std::make_unique<httplib::SSLServer>((d / "cert.pem").c_str(), (d / "key.pem").c_str());
    } else {
        impl_->server = std::make_unique<httplib::Server>();
    }
    Impl* impl = impl_.get();
    const auto route = [impl](const httplib::Request& req, httplib::Response& res) { impl->serve(req, res); };
    impl->server->Get(".*", route);
    impl->server->Post(".*", route);
    impl->server->Put(".*", route);
    impl->server->Patch(".*", route);
    impl->server->Delete(".*", route);
    // Binding before the thread starts means the port is known, and a failure can throw, while
    // there is no thread to join.
    impl->port = impl->server->bind_to_any_port("127.0.0.1");
    if (impl->port <= 0) throw std::runtime_error("the loopback server could not bind");
    impl->thread = std::thread([impl] { impl->server->listen_after_bind(); });
    // Polls for up to 5000 sleeps of 1 ms, at least five seconds, until the thread is listening.
    for (int i = 0; i < 5000 && !impl->server->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() {
    impl_->server->stop();
    // The thread uses Impl, so it must end before impl_ is freed.
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::string LoopbackServer::base() const {
    return std::string(impl_->scheme == Scheme::Https ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

std::string LoopbackServer::ca_file() const {
    // The certificate is self-signed, so it serves as its own CA; plain HTTP yields an empty
    // string.
    return impl_->cert_dir ? (impl_->cert_dir->path() / "cert.pem").string() : std::string();
}

std::vector<LoopbackRequest> LoopbackServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

}  // namespace tsl::testing
