/*
 * Checks the sweep that deletes leftover preview sandboxes from a temporary folder, and the lookup
 * of that folder. The sweep takes the folder and the current time as arguments, so ages come from
 * modification times set by hand and no test has to wait. An entry goes only if it is a real
 * folder, has the sandbox prefix and is at least 3600 seconds old. Changing a folder's entries
 * also changes its time, so contents are written before the time is set.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

#include "preview/sandbox_sweep.hpp"
#include "support/fixtures.hpp"

using namespace tsl;
using namespace tsl::testing;
namespace fs = std::filesystem;

namespace {

// Without AT_SYMLINK_NOFOLLOW the time would land on the link's target and the link itself would
// look young.
void set_mtime(const fs::path& p, std::time_t t) {
    struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

}  // namespace

TEST(SandboxSweep, RemovesOnlyStaleSandboxFoldersAndNeverFollowsLinks) {
    TempDir tmp;
    const std::time_t now = 1'800'000'000;
    fs::path root = tmp / "tmp";
    fs::create_directories(root);
    fs::path outside = tmp / "outside";
    write_file(outside / "precious.txt", "keep me");
    set_mtime(outside, now - 10'000);

    // stale sandbox with a nested repository and a link pointing out of it
    write_file(root / "tessellary-preview-old" / "repo" / ".git" / "HEAD", "ref: refs/heads/main\n");
    fs::create_directory_symlink(outside, root / "tessellary-preview-old" / "escape");
    set_mtime(root / "tessellary-preview-old", now - 3600);
    // young sandbox, a future one, an old folder of another name
    fs::create_directories(root / "tessellary-preview-young");
    // One second short of the limit, against exactly 3600 for the stale one, so the two pin the
    // boundary.
    set_mtime(root / "tessellary-preview-young", now - 3599);
    fs::create_directories(root / "tessellary-preview-future");
    set_mtime(root / "tessellary-preview-future", now + 100);
    fs::create_directories(root / "tessellary-other");
    set_mtime(root / "tessellary-other", now - 10'000);
    // a link and a plain file with the prefix
    fs::create_directory_symlink(outside, root / "tessellary-preview-link");
    set_mtime(root / "tessellary-preview-link", now - 10'000);
    write_file(root / "tessellary-preview-file", "x");
    set_mtime(root / "tessellary-preview-file", now - 10'000);

    EXPECT_EQ(sweep_stale_preview_sandboxes_in(root, now), 1u);

    // symlink_status looks at the entry itself and does not follow it.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "tessellary-preview-old")));
    EXPECT_TRUE(fs::exists(root / "tessellary-preview-young"));
    EXPECT_TRUE(fs::exists(root / "tessellary-preview-future"));
    EXPECT_TRUE(fs::exists(root / "tessellary-other"));
    EXPECT_TRUE(fs::is_symlink(root / "tessellary-preview-link"));
    EXPECT_TRUE(fs::exists(root / "tessellary-preview-file"));
    // Two links lead to this folder, one inside the removed sandbox and one beside it.
    EXPECT_EQ(read_file(outside / "precious.txt"), "keep me");
}

TEST(SandboxSweep, AFolderThatCannotBeListedEndsTheSweepQuietly) {
    TempDir tmp;
    EXPECT_EQ(sweep_stale_preview_sandboxes_in(tmp / "absent", std::time(nullptr)), 0u);
}

TEST(SandboxSweep, UsesTmpdirWhenSet) {
    setenv("TMPDIR", "/var/tmp/x", 1);
    EXPECT_EQ(temporary_folder(), fs::path("/var/tmp/x"));
    // An empty value counts as unset and falls back to /tmp.
    setenv("TMPDIR", "", 1);
    EXPECT_EQ(temporary_folder(), fs::path("/tmp"));
    unsetenv("TMPDIR");
}
