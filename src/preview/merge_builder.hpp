// The merge preview. Nothing it asks git waits for more than it must: the two commits are first
// read from the ref files (peek_ref), so the merge in the sandbox, the merge-base walk, the two
// side lists and the tree reads all start at once, beside git's own resolution of the names and
// the snapshot. The answer always rests on git's answers: when git names other commits, or the
// configuration asks for other sandbox settings than the ones the merge started with, those reads
// run again with git's values. The sandbox is one made ahead while the previous preview ran.
#pragma once

#include "base/concurrent.hpp"
#include "base/error.hpp"
#include "core/repository.hpp"
#include "git/version.hpp"
#include "preview/records.hpp"
#include "repository/fingerprint.hpp"

namespace tsl {

// The preview's snapshot, read beside everything else; every reader may wait for it.
using SnapshotRead = SharedConcurrent<Result<RepositorySnapshot>>;

Result<void> build_merge_preview(Preview& preview, const Repository& repository, const SnapshotRead& snapshot,
                                 const MergeOperation& operation, const GitVersion& version);

}  // namespace tsl
