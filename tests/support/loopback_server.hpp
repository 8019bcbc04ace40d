// A loopback HTTP or HTTPS server for tests that stand in for a remote service (GitHub's device
// flow and REST API, a git host asking for credentials). Every request is answered by the test's
// handler and recorded. The HTTPS variant makes a throw-away self-signed certificate for
// 127.0.0.1; ca_file() names it so a client can be told to trust it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tsl::testing {

struct LoopbackRequest {
    std::string method;
    std::string target;                         // path and query as sent
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
};

struct LoopbackResponse {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
};

class LoopbackServer {
public:
    using Handler = std::function<LoopbackResponse(const LoopbackRequest&)>;
    enum class Scheme { Http, Https };

    explicit LoopbackServer(Handler handler, Scheme scheme = Scheme::Http);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT", no trailing "/".
    std::string base() const;
    // The certificate of the HTTPS variant (PEM), empty for HTTP.
    std::string ca_file() const;
    // Every request so far, in arrival order.
    std::vector<LoopbackRequest> requests() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tsl::testing
