/*
 * Builds AppError values and renders them as JSON, log lines and debug text. The two io_error
 * helpers start from make_error and add their technical text through with_detail, which strips URL
 * credentials with redact_credentials before anything is stored. The renderers print the stored
 * detail as it is, so text put into `detail` by another route would appear unredacted.
 */
#include "base/error.hpp"

#include <array>
#include <cstring>

#include <fmt/format.h>

#include "base/text.hpp"

namespace tsl {

namespace {

struct KindNames {
    std::string_view name;
    std::string_view json;
};

// The order must match ErrorKind, since lookups use the enumerator's value as the index: Io is 17
// and reads the eighteenth entry. A new kind needs its entry at the same position and a larger
// array size.
constexpr std::array<KindNames, 19> kKindNames{{
    {"GitNotFound", "gitNotFound"},
    {"GitTooOld", "gitTooOld"},
    {"GitFailed", "gitFailed"},
    {"NotARepository", "notARepository"},
    {"UnsafeRepository", "unsafeRepository"},
    {"InvalidInput", "invalidInput"},
    {"RepositoryNotFound", "repositoryNotFound"},
    {"StaleCursor", "staleCursor"},
    {"Timeout", "timeout"},
    {"Unsupported", "unsupported"},
    {"TrustRequired", "trustRequired"},
    {"OperationFailed", "operationFailed"},
    {"Diverged", "diverged"},
    {"NoUpstream", "noUpstream"},
    {"SignInRequired", "signInRequired"},
    {"StalePreview", "stalePreview"},
    {"Storage", "storage"},
    {"Io", "io"},
    {"Internal", "internal"},
}};

// True for the characters that end the user-information run of a URL (the first byte of
// the character at `pos`, plus its length through `length`).
bool ends_run(std::string_view text, std::size_t pos, std::size_t& length) {
    auto c = decode_utf8_at(text, pos, length);
    // Bytes that do not decode do not end the run, so an "@" after them is still found.
    if (!c) return false;
    return *c == '/' || *c == '\'' || *c == '"' || is_unicode_whitespace(*c);
}

}  // namespace

std::string_view error_kind_name(ErrorKind kind) { return kKindNames[static_cast<int>(kind)].name; }
std::string_view error_kind_json_name(ErrorKind kind) { return kKindNames[static_cast<int>(kind)].json; }

AppError make_error(ErrorKind kind, std::string message, std::vector<std::string> recovery) {
    return AppError{kind, std::move(message), std::nullopt, std::move(recovery)};
}

std::string redact_credentials(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (true) {
        const std::size_t sep = text.find("://", pos);
        if (sep == std::string_view::npos) {
            out.append(text.substr(pos));
            return out;
        }
        // Everything up to and including "://" is copied unchanged; only the run after it can hold
        // user information.
        out.append(text.substr(pos, sep + 3 - pos));
        std::size_t run_end = sep + 3;
        while (run_end < text.size()) {
            std::size_t len = 1;
            if (ends_run(text, run_end, len)) break;
            run_end += len;
        }
        const std::string_view run = text.substr(sep + 3, run_end - (sep + 3));
        const std::size_t at = run.rfind('@');
        if (at == std::string_view::npos) {
            out.append(run);
        } else {
            out.append("[redacted]@");
            out.append(run.substr(at + 1));
        }
        // The character that ended the run is not copied yet; the next round takes it along with
        // the text up to the next "://" or the end.
        pos = run_end;
    }
}

AppError with_detail(AppError error, std::string_view text) {
    std::string redacted = redact_credentials(text);
    // A detail the error already carries survives when the new text is blank.
    if (is_blank(redacted)) return error;
    error.detail = std::move(redacted);
    return error;
}

std::string system_error_text(int errnum) {
    char buffer[256];
    // GNU strerror_r returns the message pointer (which may not be `buffer`).
    const char* description = strerror_r(errnum, buffer, sizeof buffer);
    return fmt::format("{} (os error {})", description, errnum);
}

AppError io_error(std::string message, int errnum) {
    return with_detail(make_error(ErrorKind::Io, std::move(message)), system_error_text(errnum));
}

AppError io_error_text(std::string message, std::string_view description) {
    return with_detail(make_error(ErrorKind::Io, std::move(message)), description);
}

nlohmann::ordered_json error_to_json(const AppError& error) {
    // The ordered type keeps the keys in the order they are set here. Absent detail and an empty
    // recovery list leave their keys out instead of writing null or [].
    nlohmann::ordered_json out;
    out["kind"] = error_kind_json_name(error.kind);
    out["message"] = error.message;
    if (error.detail) out["detail"] = *error.detail;
    if (!error.recovery.empty()) out["recovery"] = error.recovery;
    return out;
}

std::string format_app_error(const AppError& error) {
    if (error.detail) return fmt::format("{}: {} ({})", error_kind_name(error.kind), error.message, *error.detail);
    return fmt::format("{}: {}", error_kind_name(error.kind), error.message);
}

std::string debug_describe(const AppError& error) {
    // Going through JSON gives quoted, escaped strings, and an empty list prints as []. The
    // doubled braces in the format text print as single ones.
    nlohmann::json recovery = error.recovery;
    return fmt::format("AppError {{ kind: {}, message: {}, detail: {}, recovery: {} }}",
                       error_kind_name(error.kind), nlohmann::json(error.message).dump(),
                       error.detail ? nlohmann::json(*error.detail).dump() : std::string("None"),
                       recovery.dump());
}

}  // namespace tsl
