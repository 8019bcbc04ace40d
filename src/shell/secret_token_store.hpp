// The GitHub token in the system keyring (Secret Service, through libsecret): one item of schema
// "org.tessellary.Token" with the attributes service "Tessellary" and account GitHub's web host.
// The store holds nothing itself; each call opens the item anew and blocks (run it on a worker).
#pragma once

#include <memory>
#include <string>

#include "core/token_store.hpp"

namespace tsl {

class KeyringTokenStore final : public TokenStore {
public:
    explicit KeyringTokenStore(std::string account = "github.com") : account_(std::move(account)) {}
    Result<std::optional<std::string>> load() override;
    Result<void> save(const std::string& token) override;
    Result<void> remove() override;

private:
    std::string account_;
};

}  // namespace tsl
