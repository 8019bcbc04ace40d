// TokenStore: where the GitHub token is kept. The program's implementation is a system-keyring
// item (service "Tessellary", account GitHub's web host); tests use an in-memory store.
#pragma once

#include <optional>
#include <string>

#include "base/error.hpp"

namespace tsl {

class TokenStore {
public:
    virtual ~TokenStore() = default;
    // The stored token, or none when there is no item.
    virtual Result<std::optional<std::string>> load() = 0;
    virtual Result<void> save(const std::string& token) = 0;
    // Succeeds when there is no item.
    virtual Result<void> remove() = 0;
};

// A store that keeps the token in memory only (tests, and runs without a keyring).
class MemoryTokenStore final : public TokenStore {
public:
    Result<std::optional<std::string>> load() override { return token_; }
    Result<void> save(const std::string& token) override {
        token_ = token;
        return {};
    }
    Result<void> remove() override {
        token_.reset();
        return {};
    }

private:
    std::optional<std::string> token_;
};

}  // namespace tsl
