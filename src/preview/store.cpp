/*
 * Keeps finished previews in a list in storing order and hands each out once. Both entry points
 * take the lock on state.previews and prune aged entries first, so expiry needs no timer. Storing
 * appends at the end and trims from the front; taking removes the entry under the same lock that
 * found it.
 */
#include "preview/store.hpp"

#include <algorithm>
#include <memory>

namespace tsl {
namespace {

using Entries = std::vector<std::shared_ptr<StoredPreview>>;

// An entry whose storing time lies after `now` has no age and stays.
bool is_aged(const StoredPreview& entry, PreviewClock::time_point now) {
    if (entry.stored_at > now) return false;
    // The cast drops fractions of a second: an age of 1799.9 seconds counts as 1799 and stays,
    // while 1800 is removed.
    return std::chrono::duration_cast<std::chrono::seconds>(now - entry.stored_at) >= kStoredPreviewLifetime;
}

void remove_aged(Entries& entries, PreviewClock::time_point now) {
    // Null entries go as well, which lets the search in take_stored_preview_at dereference each
    // entry.
    std::erase_if(entries, [&](const std::shared_ptr<StoredPreview>& entry) { return !entry || is_aged(*entry, now); });
}

}  // namespace

AppError stale_preview_error() {
    return make_error(ErrorKind::StalePreview, "The repository changed after this preview was made, so nothing was run.",
                      {"Look at the updated preview before running it."});
}

void store_preview(AppState& state, const Preview& preview) { store_preview_at(state, preview, PreviewClock::now()); }

void store_preview_at(AppState& state, const Preview& preview, PreviewClock::time_point now) {
    auto entries = state.previews.lock();
    remove_aged(*entries, now);
    entries->push_back(std::make_shared<StoredPreview>(StoredPreview{preview, now}));
    while (entries->size() > kStoredPreviewLimit) entries->erase(entries->begin());
}

Result<Preview> take_stored_preview(AppState& state, std::string_view preview_id, std::string_view repository_id) {
    return take_stored_preview_at(state, preview_id, repository_id, PreviewClock::now());
}

Result<Preview> take_stored_preview_at(AppState& state, std::string_view preview_id, std::string_view repository_id,
                                       PreviewClock::time_point now) {
    std::shared_ptr<StoredPreview> taken;
    {
        auto entries = state.previews.lock();
        remove_aged(*entries, now);
        auto found = std::find_if(entries->begin(), entries->end(), [&](const std::shared_ptr<StoredPreview>& entry) {
            return entry->preview.id == preview_id && entry->preview.repository_id == repository_id;
        });
        // An unknown id, another repository's id, an aged entry and one already taken all end in
        // this same error.
        if (found == entries->end()) return fail(stale_preview_error());
        // The pointer is copied before erase, which invalidates the iterator; the preview is then
        // moved out after the lock is released.
        taken = *found;
        entries->erase(found);
    }
    return std::move(taken->preview);
}

}  // namespace tsl
