// The merge preview. Nothing it asks git waits for more than it must: the two commits are first
// read from the ref files (peek_ref), so the merge in the sandbox, the merge-base walk, the two
// side lists and the tree reads all start at once, beside git's own resolution of the names and
// the snapshot. The answer always rests on git's answers: when git names other commits, or the
// configuration asks for other sandbox settings than the ones the merge started with, those reads
// run again with git's values. The sandbox is one made ahead while the previous preview ran.
#pragma once

#include <optional>

#include "base/concurrent.hpp"
#include "base/error.hpp"
#include "core/repository.hpp"
#include "git/version.hpp"
#include "preview/records.hpp"
#include "repository/fingerprint.hpp"

namespace tsl {

// The preview's snapshot, read beside everything else once started; get() starts it when nobody
// has. Used by the thread that builds the preview.
class SnapshotRead {
public:
    explicit SnapshotRead(const Repository& repository) : repository_(repository) {}
    void start();
    const Result<RepositorySnapshot>& get();

private:
    const Repository& repository_;
    std::optional<SharedConcurrent<Result<RepositorySnapshot>>> read_;
};

// Starts the reads that take longest before the snapshot's, as git children start one after the
// other on a busy machine.
Result<void> build_merge_preview(Preview& preview, const Repository& repository, SnapshotRead& snapshot,
                                 const MergeOperation& operation, const GitVersion& version);

}  // namespace tsl
