// The preview store: finished previews kept in memory (AppState::previews) until they are run,
// at most 16 of them and none older than 1800 seconds on the monotonic clock. store_preview keeps
// a copy; take_stored_preview removes the matching one and hands it over, so a preview runs at most
// once. The *_at forms take the clock reading, for tests.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "core/app_state.hpp"
#include "base/error.hpp"
#include "preview/records.hpp"

namespace tsl {

using PreviewClock = std::chrono::steady_clock;

inline constexpr std::size_t kStoredPreviewLimit = 16;
inline constexpr std::chrono::seconds kStoredPreviewLifetime{1800};

struct StoredPreview {
    Preview preview;
    PreviewClock::time_point stored_at;
};

// Prunes aged entries, appends a copy, then drops the oldest beyond 16.
void store_preview(AppState& state, const Preview& preview);
void store_preview_at(AppState& state, const Preview& preview, PreviewClock::time_point now);

// Prunes aged entries, then removes and returns the entry with both ids (byte for byte), or
// stale_preview_error.
Result<Preview> take_stored_preview(AppState& state, std::string_view preview_id, std::string_view repository_id);
Result<Preview> take_stored_preview_at(AppState& state, std::string_view preview_id, std::string_view repository_id,
                                       PreviewClock::time_point now);

// StalePreview "The repository changed after this preview was made, so nothing was run."
AppError stale_preview_error();

}  // namespace tsl
