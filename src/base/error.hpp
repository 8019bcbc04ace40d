// The error value of every fallible operation of the core, and how it is shown.
// Functions return Result<T> (std::expected<T, AppError>) and unwrap with TRY(expr), which returns
// the error to the caller. Technical text reaches `detail` only through with_detail or io_error, so
// URL credentials are always redacted and blank text is never stored.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tsl {

enum class ErrorKind {
    GitNotFound,
    GitTooOld,
    GitFailed,
    NotARepository,
    UnsafeRepository,
    InvalidInput,
    RepositoryNotFound,
    StaleCursor,
    Timeout,
    Unsupported,
    TrustRequired,
    OperationFailed,
    Diverged,
    NoUpstream,
    SignInRequired,
    StalePreview,
    Storage,
    Io,
    Internal,
};

// The kind's name as the display form writes it ("GitFailed").
std::string_view error_kind_name(ErrorKind kind);
// The kind's name on the IPC boundary ("gitFailed").
std::string_view error_kind_json_name(ErrorKind kind);

struct AppError {
    ErrorKind kind;
    std::string message;                  // one user-facing sentence
    std::optional<std::string> detail;    // technical text, redacted, never blank
    std::vector<std::string> recovery;    // hints in display order

    bool operator==(const AppError&) const = default;
};

template <class T>
using Result = std::expected<T, AppError>;

// An error without detail.
AppError make_error(ErrorKind kind, std::string message, std::vector<std::string> recovery = {});

// `return fail(...)` from a function returning Result<T>.
inline std::unexpected<AppError> fail(AppError error) { return std::unexpected(std::move(error)); }
inline std::unexpected<AppError> fail(ErrorKind kind, std::string message,
                                      std::vector<std::string> recovery = {}) {
    return std::unexpected(make_error(kind, std::move(message), std::move(recovery)));
}

// The text with the user information of every URL after "://" replaced by "[redacted]@".
std::string redact_credentials(std::string_view text);

// The error with `detail` set to the redacted text, unless that is blank (then unchanged).
AppError with_detail(AppError error, std::string_view text);

// Kind Io with the given message and the system error's text ("<strerror> (os error N)") as detail.
AppError io_error(std::string message, int errnum);
// Kind Io for a failure without an error number; `description` is its short text.
AppError io_error_text(std::string message, std::string_view description);
// The system error's display text: the description of errnum and " (os error N)".
std::string system_error_text(int errnum);

// {"kind", "message", "detail"?, "recovery"?} as IPC rejections carry it.
nlohmann::ordered_json error_to_json(const AppError& error);

// "Kind: message" or "Kind: message (detail)", for log lines.
std::string format_app_error(const AppError& error);

// The record with its four fields, for fatal start-up messages only.
std::string debug_describe(const AppError& error);

}  // namespace tsl

// Unwraps a Result or returns its error from the enclosing function.
#define TRY(...)                                                              \
    ({                                                                        \
        auto&& tsl_try_result_ = (__VA_ARGS__);                               \
        if (!tsl_try_result_) return std::unexpected(std::move(tsl_try_result_).error()); \
        std::move(tsl_try_result_).value();                                   \
    })
