/*
 * Checks a detached minisign signature against the content of an open file. The two parsers turn
 * text into fixed-size byte arrays and refuse input of another length; verify_minisign() takes
 * their results and stops at the first failed step: key ids, the file's hash, then the trusted
 * comment. That comment is already filled in by parsing, so it counts only after verify_minisign()
 * has succeeded. Failures reach the caller as texts, and no parsed data is kept between calls.
 */
#include "updates/minisign.hpp"

#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace tsl {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

std::string_view trim_ascii(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' || text.front() == '\n'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// Strict Base64 (original alphabet, padded) of exactly `size` bytes.
bool decode_base64(std::string_view text, unsigned char* out, std::size_t size) {
    if (sodium_init() < 0) return false;
    std::size_t length = 0;
    const char* end = nullptr;
    std::vector<unsigned char> buffer(size + 3);
    if (sodium_base642bin(buffer.data(), buffer.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return false;
    // Because `end` is passed in, libsodium reports success even when characters are left over, so
    // this line must check that the whole text was used up. `out` is written only after every
    // check.
    if (end != text.data() + text.size() || length != size) return false;
    std::memcpy(out, buffer.data(), size);
    return true;
}

// A final line break adds no empty line: "a\n" gives one line, "a\n\n" two. The lines are views
// into `text`.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string key_id_text(const std::array<unsigned char, 8>& id) {
    // minisign prints the id as a little-endian 64-bit number in upper-case hexadecimal.
    std::string text;
    // Bytes 01 02 … 08 come out as "0807060504030201".
    for (int i = 7; i >= 0; --i) text += fmt::format("{:02X}", id[static_cast<std::size_t>(i)]);
    return text;
}

}  // namespace

std::expected<MinisignKey, std::string> parse_minisign_public_key(std::string_view key_line) {
    key_line = trim_ascii(key_line);
    unsigned char raw[42];
    if (key_line.empty()) return std::unexpected(std::string("no public key is configured"));
    if (!decode_base64(key_line, raw, sizeof raw)) return std::unexpected(std::string("the public key is not a minisign key line"));
    if (raw[0] != 'E' || raw[1] != 'd') return std::unexpected(std::string("the public key is not an Ed25519 minisign key"));
    MinisignKey key;
    std::memcpy(key.key_id.data(), raw + 2, 8);
    std::memcpy(key.public_key.data(), raw + 10, 32);
    return key;
}

std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text) {
    // Blank lines at the end are dropped only beyond the fourth, so an empty global signature line
    // stays and fails in decode_base64().
    auto lines = split_lines(text);
    while (lines.size() > 4 && lines.back().empty()) lines.pop_back();
    if (lines.size() != 4) return std::unexpected(std::string("the signature does not have four lines"));
    if (!lines[0].starts_with(kUntrustedPrefix))
        return std::unexpected(std::string("the signature's first line is not an untrusted comment"));
    if (!lines[2].starts_with(kTrustedPrefix))
        return std::unexpected(std::string("the signature's third line is not a trusted comment"));

    MinisignSignature signature;
    unsigned char raw[74];
    if (!decode_base64(lines[1], raw, sizeof raw)) return std::unexpected(std::string("the signature line is malformed"));
    std::memcpy(signature.algorithm.data(), raw, 2);
    std::memcpy(signature.key_id.data(), raw + 2, 8);
    std::memcpy(signature.signature.data(), raw + 10, 64);
    // Case decides here: "Ed" is right in a public key but refused in a signature, which must say
    // "ED".
    if (raw[0] == 'E' && raw[1] == 'd')
        return std::unexpected(std::string("legacy signatures (not prehashed) are not accepted"));
    if (raw[0] != 'E' || raw[1] != 'D') return std::unexpected(std::string("the signature algorithm is unknown"));
    // Kept without trimming, since the global signature covers these bytes exactly.
    signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    if (!decode_base64(lines[3], signature.global_signature.data(), signature.global_signature.size()))
        return std::unexpected(std::string("the global signature line is malformed"));
    return signature;
}

MinisignResult verify_minisign(const MinisignKey& key, const MinisignSignature& signature, int fd) {
    if (sodium_init() < 0) return std::unexpected(std::string("the signature library could not start"));
    // Comparing the ids first gives a message that names both keys and spares reading the file;
    // matching ids prove nothing yet.
    if (signature.key_id != key.key_id)
        return std::unexpected(fmt::format("the signature was made with key {}, not with the trusted key {}",
                                           key_id_text(signature.key_id), key_id_text(key.key_id)));

    crypto_generichash_state state;
    unsigned char hash[crypto_generichash_BYTES_MAX];
    // The output length, 64 bytes, is a parameter of BLAKE2b itself, so init and final must be
    // given the same one.
    crypto_generichash_init(&state, nullptr, 0, sizeof hash);
    std::vector<unsigned char> buffer(1 << 16);
    off_t offset = 0;
    for (;;) {
        // pread() with its own offset leaves the descriptor's position alone, but needs a seekable
        // file. A short read is fine, as the offset moves by what was read; after EINTR the same
        // offset is tried again.
        ssize_t got = pread(fd, buffer.data(), buffer.size(), offset);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(fmt::format("the package could not be read: {}", std::strerror(errno)));
        }
        if (got == 0) break;
        crypto_generichash_update(&state, buffer.data(), static_cast<std::size_t>(got));
        offset += got;
    }
    crypto_generichash_final(&state, hash, sizeof hash);
    if (crypto_sign_verify_detached(signature.signature.data(), hash, sizeof hash, key.public_key.data()) != 0)
        return std::unexpected(std::string("the package does not match its signature"));

    // The signed bytes are the 64 of the file signature followed by the comment, so a comment
    // taken from another signature of the same key fails.
    std::vector<unsigned char> signed_comment(signature.signature.begin(), signature.signature.end());
    signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(), signed_comment.size(),
                                    key.public_key.data()) != 0)
        return std::unexpected(std::string("the signature's trusted comment does not match its signature"));
    return {};
}

}  // namespace tsl
