/*
 * Turns the JSON of an update manifest into a ManifestRelease and supplies the version, date and
 * URL checks that this rests on. parse_update_manifest() goes through the version, the notes, the
 * date and then the platform's entry, and returns at the first failure; the smaller parsers only
 * answer with an empty optional or false, and it words the message. compare_versions() relies on
 * prerelease identifiers as parse_semantic_version() leaves them, checked and without leading
 * zeros. No state is kept between calls.
 */
#include "updates/manifest.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"

namespace tsl {
namespace {

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A numeric identifier of a version: digits, no leading zero (except "0" itself).
std::optional<std::uint64_t> version_number(std::string_view s) {
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    return parse_decimal(s);
}

bool identifier_chars(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// Empty parts are kept, so n separators give n + 1 parts: "1..2" becomes "1", "", "2". The callers
// depend on this to refuse doubled, leading or trailing dots. The parts are views into the
// caller's text and must not outlive it.
std::vector<std::string_view> split(std::string_view s, char by) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto at = s.find(by);
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return parts;
        s.remove_prefix(at + 1);
    }
}

// Numbers are compared as text, so no integer type limits their size: "9" is below "10" by length,
// "12" below "19" by characters. A number ranks below an identifier with a letter or hyphen, and
// two of those go by byte order, which puts "RC" before "alpha".
std::strong_ordering compare_identifiers(const std::string& a, const std::string& b) {
    const bool an = all_digits(a), bn = all_digits(b);
    if (an && bn) {
        if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros, so longer is larger
        return a.compare(b) <=> 0;
    }
    if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

// Reads exactly `n` digits at `pos` into `out`.
bool digits(std::string_view text, std::size_t pos, std::size_t n, int& out) {
    // Without this check the indexing below could run past the end of the view. After a false
    // result `out` may be untouched or hold a partial value, so it counts only after true.
    if (pos + n > text.size()) return false;
    out = 0;
    for (std::size_t i = 0; i < n; ++i) {
        char c = text[pos + i];
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
    }
    return true;
}

bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap_year(year) ? 29 : days[month - 1];
}

struct CurlUrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
    // Build metadata is cut off before the hyphen is looked for, because it may hold hyphens
    // itself: in "1.0.0+a-b" the "-b" is no prerelease. It is checked, then dropped.
    auto plus = text.find('+');
    if (plus != std::string_view::npos) {
        for (auto part : split(text.substr(plus + 1), '.'))
            if (!identifier_chars(part)) return std::nullopt;
        text = text.substr(0, plus);
    }
    std::string_view pre;
    auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        pre = text.substr(dash + 1);
        text = text.substr(0, dash);
        if (pre.empty()) return std::nullopt;
    }
    auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    SemanticVersion v;
    auto major = version_number(core[0]), minor = version_number(core[1]), patch = version_number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    if (dash != std::string_view::npos) {
        for (auto part : split(pre, '.')) {
            if (!identifier_chars(part)) return std::nullopt;
            // "rc.01" fails here on its leading zero, while "0a" passes because it is not all
            // digits. compare_identifiers() needs this to compare numbers by length.
            if (all_digits(part) && !version_number(part)) return std::nullopt;
            v.prerelease.emplace_back(part);
        }
    }
    return v;
}

std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // With equal numbers a prerelease comes before its release: 1.0.0-rc.1 < 1.0.0. The final size
    // comparison alone would order them the other way round.
    if (a.prerelease.empty() != b.prerelease.empty())
        return a.prerelease.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    for (std::size_t i = 0; i < std::min(a.prerelease.size(), b.prerelease.size()); ++i)
        if (auto c = compare_identifiers(a.prerelease[i], b.prerelease[i]); c != 0) return c;
    return a.prerelease.size() <=> b.prerelease.size();
}

std::optional<ReleaseDate> parse_rfc3339(std::string_view t) {
    ReleaseDate d;
    if (t.size() < 20) return std::nullopt;
    if (!digits(t, 0, 4, d.year) || t[4] != '-' || !digits(t, 5, 2, d.month) || t[7] != '-' ||
        !digits(t, 8, 2, d.day) || (t[10] != 'T' && t[10] != 't') || !digits(t, 11, 2, d.hour) || t[13] != ':' ||
        !digits(t, 14, 2, d.minute) || t[16] != ':' || !digits(t, 17, 2, d.second))
        return std::nullopt;
    // The month is tested before days_in_month() uses it as a table index. digits() yields no
    // negative values, so the time needs upper bounds only; a leap second (60) is refused.
    if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > days_in_month(d.year, d.month) || d.hour > 23 ||
        d.minute > 59 || d.second > 59)
        return std::nullopt;
    std::size_t pos = 19;
    if (t[pos] == '.') {
        std::size_t start = ++pos;
        while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') ++pos;
        std::size_t n = pos - start;
        if (n == 0 || n > 9) return std::nullopt;
        std::uint32_t value = 0;
        // Pads on the right to nine digits, so ".25" becomes 250000000 nanoseconds. Nine digits
        // fit in 32 bits; longer fractions are refused above.
        for (std::size_t i = 0; i < 9; ++i) value = value * 10 + (i < n ? static_cast<std::uint32_t>(t[start + i] - '0') : 0);
        d.nanosecond = value;
    }
    if (pos >= t.size()) return std::nullopt;
    if (t[pos] == 'Z' || t[pos] == 'z') {
        if (pos + 1 != t.size()) return std::nullopt;
        d.offset_seconds = 0;
        return d;
    }
    if (t[pos] != '+' && t[pos] != '-') return std::nullopt;
    int oh = 0, om = 0;
    // The length is compared first: the zone must be exactly six characters and end the text,
    // which keeps t[pos + 3] in range.
    if (pos + 6 != t.size() || !digits(t, pos + 1, 2, oh) || t[pos + 3] != ':' || !digits(t, pos + 4, 2, om) || oh > 23 ||
        om > 59)
        return std::nullopt;
    // The sign covers hours and minutes together: "-01:30" gives -5400. The other fields stay in
    // local time and are not shifted to UTC.
    d.offset_seconds = (t[pos] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
    return d;
}

std::optional<std::string> format_rfc3339(const ReleaseDate& d) {
    if (d.year < 0 || d.year > 9999) return std::nullopt;
    int offset = d.offset_seconds < 0 ? -d.offset_seconds : d.offset_seconds;
    if (offset >= 24 * 3600 || offset % 60 != 0) return std::nullopt;
    std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", d.year, d.month, d.day, d.hour, d.minute, d.second);
    if (d.nanosecond != 0) {
        std::string fraction = fmt::format("{:09}", d.nanosecond);
        while (fraction.back() == '0') fraction.pop_back();
        text += "." + fraction;
    }
    if (d.offset_seconds == 0) return text + "Z";
    // For -5400 the absolute value 5400 gives 1 hour and 5400 % 3600 / 60 = 30 minutes, so
    // "-01:30".
    return text + fmt::format("{}{:02}:{:02}", d.offset_seconds < 0 ? '-' : '+', offset / 3600, offset % 3600 / 60);
}

std::string_view update_platform() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#elif defined(__i386__)
    return "linux-i686";
#elif defined(__arm__)
    return "linux-armv7";
#elif defined(__riscv) && __riscv_xlen == 64
    return "linux-riscv64";
#else
    return "linux-unknown";
#endif
}

std::expected<ManifestRelease, std::string> parse_update_manifest(std::string_view json_text, std::string_view platform) {
    auto fail = [](std::string text) { return std::unexpected(std::move(text)); };
    auto doc = nlohmann::json::parse(json_text, nullptr, false);
    if (doc.is_discarded()) return fail("the update manifest is not JSON");
    if (!doc.is_object()) return fail("the update manifest is not a JSON object");

    ManifestRelease release;
    auto version = doc.find("version");
    if (version == doc.end() || !version->is_string()) return fail("the update manifest has no version text");
    release.version = version->get<std::string>();
    auto parsed = parse_semantic_version(release.version);
    if (!parsed) return fail(fmt::format("the update manifest's version {:?} is not a semantic version", release.version));
    release.parsed_version = std::move(*parsed);

    if (auto notes = doc.find("notes"); notes != doc.end() && !notes->is_null()) {
        if (!notes->is_string()) return fail("the update manifest's notes are not text");
        release.notes = notes->get<std::string>();
    }
    if (auto date = doc.find("pub_date"); date != doc.end() && !date->is_null()) {
        if (!date->is_string()) return fail("the update manifest's pub_date is not text");
        release.date = parse_rfc3339(date->get<std::string>());
        if (!release.date) return fail(fmt::format("the update manifest's pub_date {:?} is not an RFC 3339 date", date->get<std::string>()));
    }

    auto platforms = doc.find("platforms");
    if (platforms == doc.end() || !platforms->is_object()) return fail("the update manifest has no platforms object");
    auto entry = platforms->find(std::string(platform));
    // No entry is a success with neither url nor signature set; past this point both are set or
    // the call fails.
    if (entry == platforms->end()) return release;
    if (!entry->is_object()) return fail(fmt::format("the update manifest's entry for {} is not an object", platform));
    auto url = entry->find("url");
    auto signature = entry->find("signature");
    // The type is tested before get<std::string>(), which throws on a value that is not a string.
    if (url == entry->end() || !url->is_string() || !is_absolute_url(url->get<std::string>()))
        return fail(fmt::format("the update manifest's entry for {} has no valid url", platform));
    if (signature == entry->end() || !signature->is_string() || signature->get<std::string>().empty())
        return fail(fmt::format("the update manifest's entry for {} has no signature", platform));
    release.url = url->get<std::string>();
    release.signature = signature->get<std::string>();
    return release;
}

bool is_absolute_url(std::string_view text) {
    // libcurl takes a C string and would stop at a NUL, so its check would cover only the front
    // part of the text.
    if (text.empty() || text.find('\0') != std::string_view::npos) return false;
    std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
    if (!url) return false;
    std::string owned(text);
    // With no flags libcurl guesses no scheme, so "example.com/x" fails here.
    if (curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), 0) != CURLUE_OK) return false;
    char* host = nullptr;
    if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return false;
    bool has_host = host && *host;
    curl_free(host);
    return has_host;
}

}  // namespace tsl
