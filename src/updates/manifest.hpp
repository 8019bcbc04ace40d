// The update manifest and what is read from it: semantic versions and their order, release dates
// in RFC 3339, and the release a manifest offers for this machine. parse_update_manifest() checks
// the whole document strictly; the updater then compares its version with the running one.
//
// The manifest is one JSON object (at most 1 MiB):
//   { "version":  "0.2.0",                      semantic version of the release (required)
//     "notes":    "What changed…",              release notes (optional, null allowed)
//     "pub_date": "2026-12-01T09:30:00Z",       release date, RFC 3339 (optional, null allowed)
//     "platforms": {                            one package per platform (required)
//       "linux-x86_64":  { "url": "https://…/tessellary",   the program file itself
//                          "signature": "untrusted comment: …\n…" } } }   its .minisig text
// A platform key is "linux-" followed by the processor name (update_platform()). Other members
// are ignored. The signature's trusted comment must hold the word "version:<version>".
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tsl {

// A semantic version (2.0.0): MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD].
struct SemanticVersion {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> prerelease;  // dot-separated identifiers; empty for a release
};

std::optional<SemanticVersion> parse_semantic_version(std::string_view text);
// Precedence as semantic versioning defines it (build metadata ignored).
std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b);

// A date and time with the offset from UTC it was written with.
struct ReleaseDate {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::uint32_t nanosecond = 0;
    int offset_seconds = 0;  // east of UTC
};

// An RFC 3339 date-time ("2026-12-01T09:30:00.25+01:00"); none when malformed or not a real date.
std::optional<ReleaseDate> parse_rfc3339(std::string_view text);
// The date in RFC 3339: seconds always, a fraction only when not zero (no trailing zeros), "Z" for
// UTC or "+hh:mm"/"-hh:mm"; none when it cannot be written so (a year outside 0..9999, an offset
// of 24 hours or more, or an offset with seconds).
std::optional<std::string> format_rfc3339(const ReleaseDate& date);

// "linux-x86_64", "linux-aarch64", …: the manifest's key for this build's machine.
std::string_view update_platform();

struct ManifestRelease {
    std::string version;                 // as the manifest writes it
    SemanticVersion parsed_version;
    std::optional<std::string> notes;
    std::optional<ReleaseDate> date;
    std::optional<std::string> url;        // this platform's package, when the manifest has one
    std::optional<std::string> signature;  // its .minisig text
};

// Reads the manifest; the failure is a short text for the updater's error detail. The package of
// `platform` is optional here: only a release that is going to be offered needs it.
std::expected<ManifestRelease, std::string> parse_update_manifest(std::string_view json_text, std::string_view platform);

// True when the text is an absolute URL (scheme and host) that libcurl can parse.
bool is_absolute_url(std::string_view text);

}  // namespace tsl
