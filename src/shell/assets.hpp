// The front end's files, compiled into the program as Brotli streams (tools/embed-assets.mjs makes
// the table from the front-end build), and the content security policy they are served under.
// find_asset looks a request path up ("/" is "/index.html"); decode_asset gives its bytes;
// content_security_policy builds the header for an HTML asset.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tsl {

struct EmbeddedAsset {
    std::string_view path;          // "/index.html", "/assets/index-XXXX.js"
    std::string_view content_type;
    const unsigned char* compressed;
    std::size_t compressed_size;
    std::size_t decoded_size;
    std::span<const std::string_view> inline_script_hashes;  // HTML only: its inline scripts
};

// Every asset, sorted by path.
std::span<const EmbeddedAsset> embedded_assets();
// "'sha256-<base64>'" of each JavaScript asset's decoded bytes, sorted.
std::span<const std::string_view> script_hash_sources();

// The asset for a request path (query and fragment already removed); "/" is "/index.html".
const EmbeddedAsset* find_asset(std::string_view path);
// The decoded bytes; none when the stream is corrupt.
std::optional<std::string> decode_asset(const EmbeddedAsset& asset);

inline bool is_html(const EmbeddedAsset& asset) { return asset.content_type.starts_with("text/html"); }

// The policy for an HTML asset: scripts from the program's own assets (their hash sources, the
// page's inline-script hashes and `nonce` for a script the shell injects), styles also inline,
// images and fonts also as data: URLs, and connections only to `connect_sources` (the transport).
std::string content_security_policy(const EmbeddedAsset& html, std::string_view connect_sources,
                                    std::string_view nonce = {});

}  // namespace tsl
