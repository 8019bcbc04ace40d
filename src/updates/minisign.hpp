// Checking minisign signatures with libsodium: parse the public key (the key line minisign prints,
// "RW..."), parse a signature file's four lines, then verify_minisign() over an open file. Only
// the prehashed algorithm ("ED", minisign's default: Ed25519 over the file's BLAKE2b-512) is
// accepted; the trusted comment is covered by the global signature and given back once verified.
#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>

namespace tsl {

struct MinisignKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> public_key{};
};

struct MinisignSignature {
    std::array<unsigned char, 2> algorithm{};
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 64> signature{};         // over the file's BLAKE2b-512 hash
    std::string trusted_comment;                        // the text after "trusted comment: "
    std::array<unsigned char, 64> global_signature{};  // over signature || trusted comment
};

// Failures are short texts for the updater's error detail.
using MinisignResult = std::expected<void, std::string>;

// The Base64 key line: "Ed", 8 bytes of key id, 32 bytes of public key.
std::expected<MinisignKey, std::string> parse_minisign_public_key(std::string_view key_line);

// The text of a .minisig file: an untrusted comment line, the signature line, the trusted comment
// line and the global signature line (a final line break optional, CR LF accepted).
std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text);

// Verifies the whole content of the open file `fd` (read from offset 0; the file offset is left
// unchanged): key id, file signature, then the trusted comment's global signature.
MinisignResult verify_minisign(const MinisignKey& key, const MinisignSignature& signature, int fd);

}  // namespace tsl
