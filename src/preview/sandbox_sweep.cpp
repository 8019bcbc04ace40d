/*
 * Deletes preview sandbox folders: one given by path, or the stale ones found by name prefix in a
 * temporary folder. Both routes stat the entry without following links, open it relative to its
 * parent's descriptor, empty it depth first and remove the directory itself last. The stat result
 * travels along, so that what is opened can be matched with what was examined. An entry that
 * cannot be removed does not stop the work on its siblings, but the folders above it then stay.
 */
#include "preview/sandbox_sweep.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tsl {
namespace {

constexpr int kMaxDepth = 256;

// Opens a directory entry of `parent` without following a link; -1 unless it is the very
// directory `expected` describes (same device and inode).
int open_directory_at(int parent, const char* name, const struct stat& expected) {
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    // The entry may have been replaced between the caller's stat and this open; comparing device
    // and inode keeps the deletion out of the replacement.
    if (fstat(fd, &st) != 0 || st.st_dev != expected.st_dev || st.st_ino != expected.st_ino) {
        close(fd);
        return -1;
    }
    return fd;
}

// Removes everything inside the open directory `fd` (on device `device`); true when it is empty.
bool empty_directory(int fd, dev_t device, int depth) {
    // The sandbox folder is depth 0, so directories down to depth 256 are emptied. Each level
    // keeps a descriptor open during the recursion.
    if (depth > kMaxDepth) return false;
    // closedir also closes the descriptor given to fdopendir, so the listing gets a duplicate and
    // `fd` stays usable for the calls below.
    int listing_fd = dup(fd);
    if (listing_fd < 0) return false;
    DIR* dir = fdopendir(listing_fd);
    if (!dir) {
        close(listing_fd);
        return false;
    }
    // Names are collected before anything is deleted, because readdir need not give consistent
    // results for a directory that changes while it is read.
    std::vector<std::string> names;
    while (struct dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name);
    }
    closedir(dir);

    bool all_removed = true;
    for (const auto& name : names) {
        struct stat st {};
        if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            all_removed = false;
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            // For a symbolic link this removes the link itself, not its target.
            if (unlinkat(fd, name.c_str(), 0) != 0) all_removed = false;
            continue;
        }
        if (st.st_dev != device) {  // a mount point: never descend into another file system
            all_removed = false;
            continue;
        }
        int child = open_directory_at(fd, name.c_str(), st);
        if (child < 0) {
            all_removed = false;
            continue;
        }
        bool emptied = empty_directory(child, device, depth + 1);
        close(child);
        if (!emptied || unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0) all_removed = false;
    }
    return all_removed;
}

// Removes the directory `name` of `parent` (which `st` describes) with everything in it.
bool remove_directory_at(int parent, const char* name, const struct stat& st) {
    int fd = open_directory_at(parent, name, st);
    if (fd < 0) return false;
    bool emptied = empty_directory(fd, st.st_dev, 0);
    close(fd);
    return emptied && unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

bool is_stale_sandbox(const struct stat& st, std::time_t now) {
    // The caller's stat does not follow links, so a link to a directory fails the first test.
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
    std::time_t modified = st.st_mtim.tv_sec;
    if (modified > now) return false;  // a time in the future: age unknown
    return now - modified >= kStaleSandboxAge;
}

}  // namespace

std::filesystem::path temporary_folder() {
    const char* tmpdir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; a relative one is returned unchanged.
    if (tmpdir && *tmpdir) return tmpdir;
    return "/tmp";
}

bool remove_sandbox_folder(const std::filesystem::path& folder) {
    const std::string name = folder.filename().string();
    // A path ending in a slash has an empty filename and is refused here.
    if (name.empty() || name == "." || name == "..") return false;
    int parent = open(folder.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) return false;
    struct stat st {};
    bool removed = fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
                   remove_directory_at(parent, name.c_str(), st);
    close(parent);
    return removed;
}

std::size_t sweep_stale_preview_sandboxes() { return sweep_stale_preview_sandboxes_in(temporary_folder(), std::time(nullptr)); }

std::size_t sweep_stale_preview_sandboxes_in(const std::filesystem::path& folder, std::time_t now) {
    int top = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) return 0;
    int listing_fd = dup(top);
    DIR* dir = listing_fd >= 0 ? fdopendir(listing_fd) : nullptr;
    if (!dir) {
        if (listing_fd >= 0) close(listing_fd);
        close(top);
        return 0;
    }
    std::vector<std::string> candidates;
    const std::size_t prefix_length = std::strlen(kPreviewSandboxPrefix);
    while (struct dirent* entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, kPreviewSandboxPrefix, prefix_length) == 0) candidates.emplace_back(entry->d_name);
    }
    closedir(dir);

    std::size_t removed = 0;
    for (const auto& name : candidates) {
        struct stat st {};
        if (fstatat(top, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !is_stale_sandbox(st, now)) continue;
        // A folder that could be only partly emptied is not counted.
        if (remove_directory_at(top, name.c_str(), st)) ++removed;
    }
    close(top);
    return removed;
}

}  // namespace tsl
