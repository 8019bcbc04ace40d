/*
 * Finds an embedded asset by its path, unpacks it into memory and builds the policy text a page is
 * sent with.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace tsl {

const EmbeddedAsset* find_asset(std::string_view path) {
    if (path == "/") path = "/index.html";
    auto assets = embedded_assets();
    // Binary search, which relies on the table's order by path; it yields the first path not less
    // than the wanted one, so equality must still be checked.
    auto it = std::lower_bound(assets.begin(), assets.end(), path,
                               [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
    if (it == assets.end() || it->path != path) return nullptr;
    return &*it;
}

std::optional<std::string> decode_asset(const EmbeddedAsset& asset) {
    std::string out(asset.decoded_size, '\0');
    std::size_t size = out.size();
    auto* target = reinterpret_cast<std::uint8_t*>(out.data());
    // size goes in as the buffer's capacity and comes back as the bytes written, so a stream that
    // decodes to fewer bytes than recorded is refused too.
    if (BrotliDecoderDecompress(asset.compressed_size, asset.compressed, &size, target) != BROTLI_DECODER_RESULT_SUCCESS ||
        size != asset.decoded_size)
        return std::nullopt;
    return out;
}

std::string content_security_policy(const EmbeddedAsset& html, std::string_view connect_sources, std::string_view nonce) {
    std::string scripts = "'self'";
    for (auto source : script_hash_sources()) (scripts += ' ') += source;
    for (auto source : html.inline_script_hashes) (scripts += ' ') += source;
    if (!nonce.empty()) ((scripts += " 'nonce-") += nonce) += '\'';
    std::string policy = "default-src 'self'; script-src ";
    policy += scripts;
    policy += "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self' data:; connect-src ";
    policy += connect_sources;
    return policy;
}

}  // namespace tsl
