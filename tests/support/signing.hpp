// Signing keys and signatures for the update tests, made with the real `minisign`: a key pair
// without a password (-G -W) in a folder, and .minisig texts of files (-S, prehashed by default).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tsl::testing {

struct SigningKey {
    std::string public_line;          // the key line ("RW…")
    std::filesystem::path secret_key;
};

// A fresh key pair in `folder` (files <name>.pub and <name>.key); fails the test and throws
// when minisign fails.
SigningKey make_signing_key(const std::filesystem::path& folder, std::string_view name = "update");

// The .minisig text of the file, signed with the trusted comment (legacy: not prehashed).
std::string sign_file(const SigningKey& key, const std::filesystem::path& file, std::string_view trusted_comment,
                      bool legacy = false);

}  // namespace tsl::testing
