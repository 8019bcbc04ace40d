#include "repository/fingerprint.hpp"

#include <dirent.h>
#include <limits.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <initializer_list>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "base/concurrent.hpp"
#include "git/exec.hpp"
#include "repository/own_config.hpp"
#include "repository/digest.hpp"
#include "repository/refs.hpp"
#include "repository/state.hpp"

namespace tsl {

namespace fs = std::filesystem;

namespace {

void append_little_endian(std::string& buffer, unsigned __int128 value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        buffer.push_back(static_cast<char>(static_cast<unsigned char>(value & 0xffu)));
        value >>= 8;
    }
}

// One stat record for path bytes already appended: the lstat result, or none when it failed.
void append_examined(std::string& buffer, const struct stat* st) {
    if (!st) {
        buffer.push_back('\0');
        buffer.push_back(static_cast<char>(0xff));
        return;
    }
    unsigned __int128 nanos = 0;
    if (st->st_mtim.tv_sec >= 0) {
        nanos = static_cast<unsigned __int128>(st->st_mtim.tv_sec) * 1000000000u +
                static_cast<unsigned __int128>(st->st_mtim.tv_nsec);
    }
    append_little_endian(buffer, nanos, 16);
    append_little_endian(buffer, static_cast<std::uint64_t>(st->st_size), 8);
    buffer.push_back(static_cast<char>(0xff));
}

struct WalkEntry {
    std::string name;
    bool examined = false;
    struct stat st {};
};

// One folder of the refs walk: its entries sorted by their bytes, the first `budget` of them
// already examined (lstat, relative to the open folder, so the kernel does not walk the whole path
// again for every entry). Entries past the budget can never be recorded: the walk's cap comes first.
struct WalkLevel {
    std::string folder;
    std::vector<WalkEntry> entries;
    std::size_t next = 0;
};

// Folders this long (tens of thousands of loose tags) are examined by a few threads at once: each
// lstat costs microseconds, and they are independent of each other.
constexpr std::size_t kEntriesPerExaminer = 1024;
constexpr std::size_t kMaxExaminers = 8;

void examine_range(int folder_fd, std::vector<WalkEntry>& entries, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        WalkEntry& e = entries[i];
        e.examined = ::fstatat(folder_fd, e.name.c_str(), &e.st, AT_SYMLINK_NOFOLLOW) == 0;
    }
}

void examine_entries(int folder_fd, std::vector<WalkEntry>& entries, std::size_t count) {
    const std::size_t hardware = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t parts = std::min({kMaxExaminers, hardware, std::max<std::size_t>(1, count / kEntriesPerExaminer)});
    auto bound = [&](std::size_t part) { return count * part / parts; };
    std::vector<std::jthread> helpers;
    std::size_t part = 1;
    try {
        for (; part < parts; ++part) {
            helpers.emplace_back(examine_range, folder_fd, std::ref(entries), bound(part), bound(part + 1));
        }
    } catch (const std::system_error&) {
        // No thread to spare: this one examines the parts that found none.
        examine_range(folder_fd, entries, bound(part), count);
    }
    examine_range(folder_fd, entries, 0, bound(1));
}

WalkLevel read_level(std::string folder, std::size_t budget) {
    WalkLevel level{std::move(folder), {}, 0};
    // The folder is opened by its whole path, so links inside it are followed by the kernel's own
    // rules (its limit on links per lookup ends a walk that loops back on itself).
    const int fd = ::open(level.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return level;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return level;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    // The names are sorted on their own: moving whole entries (with their stat buffers) costs more.
    std::sort(names.begin(), names.end());
    level.entries.resize(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) level.entries[i].name = std::move(names[i]);
    examine_entries(::dirfd(dir), level.entries, std::min(budget, level.entries.size()));
    ::closedir(dir);
    return level;
}

// Whether `path` is `folder` or lies below it, both already free of links, compared component by component.
bool lies_within(const std::string& path, const std::string& folder) {
    if (!path.starts_with(folder)) return false;
    return path.size() == folder.size() || folder.ends_with('/') || path[folder.size()] == '/';
}

// Whether the walk goes into the entry: a folder, or a link to a folder that lies inside the
// boundary (a link out of the git directory is recorded but never walked).
bool walk_into(const WalkEntry& entry, const std::string& path, const std::string& boundary) {
    if (!entry.examined) return false;
    if (S_ISDIR(entry.st.st_mode)) return true;
    if (!S_ISLNK(entry.st.st_mode) || boundary.empty()) return false;
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) return false;
    struct stat target {};
    return ::stat(resolved, &target) == 0 && S_ISDIR(target.st_mode) && lies_within(resolved, boundary);
}

// The boundary without links; empty when it cannot be resolved (then no link is followed).
std::string resolved_boundary(const fs::path& boundary) {
    char resolved[PATH_MAX];
    if (!::realpath(boundary.c_str(), resolved)) return {};
    return resolved;
}

// The pieces of the snapshot id taken from for-each-ref: one per line, the own refs left out.
void add_ref_line_pieces(Fnv1a& digest, std::string_view output) {
    for (;;) {
        const auto newline = output.find('\n');
        const std::string_view line = output.substr(0, newline);
        if (!line.starts_with(kOwnRefPrefix)) digest.add_piece(line);
        if (newline == std::string_view::npos) break;
        output.remove_prefix(newline + 1);
    }
}

// Set once a git refuses --include-root-refs (older than 2.45): HEAD is then read on its own.
std::atomic<bool> root_refs_unknown_to_git{false};

// HEAD as `git symbolic-ref --quiet HEAD` and `git rev-parse --verify --quiet HEAD` print it.
struct HeadLine {
    std::string symbolic;  // the branch's full name and a newline; empty when detached
    std::string commit;    // the id and a newline
};

// Turns `for-each-ref --include-root-refs` output ("<name> <id> <symref>" lines) into the plain
// listing of refs/ ("<name> <id>" lines, as without the option) and HEAD's line. Nothing for HEAD
// when git did not list it (an unborn branch) or it names a ref that is symbolic itself, which
// symbolic-ref would follow further.
std::optional<HeadLine> split_root_refs(std::string& output) {
    std::string refs;
    std::optional<HeadLine> head;
    std::string_view rest = output;
    std::string_view head_target;
    bool target_symbolic = false;
    while (!rest.empty()) {
        const auto newline = rest.find('\n');
        const std::string_view line = rest.substr(0, newline);
        rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
        const auto first = line.find(' ');
        const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
        if (second == std::string_view::npos) continue;
        const std::string_view name = line.substr(0, first);
        const std::string_view symref = line.substr(second + 1);
        if (name == "HEAD") {
            head_target = symref;
            head = HeadLine{symref.empty() ? std::string() : std::string(symref) + "\n",
                            std::string(line.substr(first + 1, second - first - 1)) + "\n"};
            continue;
        }
        if (!name.starts_with("refs/")) continue;  // pseudorefs were never part of the listing
        if (!head_target.empty() && name == head_target && !symref.empty()) target_symbolic = true;
        refs.append(line.substr(0, second));
        refs.push_back('\n');
    }
    output = std::move(refs);
    if (target_symbolic) return std::nullopt;
    return head;
}

}  // namespace

void append_stat_record(const fs::path& path, std::string& buffer) {
    const std::string& bytes = path.native();
    buffer.append(bytes);
    struct stat st {};
    append_examined(buffer, ::lstat(bytes.c_str(), &st) == 0 ? &st : nullptr);
}

void walk_refs_tree(const fs::path& folder, std::string& buffer, std::size_t& counter, const fs::path& boundary) {
    // Depth first with an explicit stack: a deep or looping structure cannot exhaust the thread's stack.
    if (counter >= kRefsWalkLimit) return;
    const std::string inside = resolved_boundary(boundary);
    std::vector<WalkLevel> stack;
    stack.push_back(read_level(folder.native(), kRefsWalkLimit - counter));
    while (!stack.empty()) {
        WalkLevel& level = stack.back();
        if (level.next >= level.entries.size()) {
            stack.pop_back();
            continue;
        }
        if (counter >= kRefsWalkLimit) return;
        const WalkEntry& entry = level.entries[level.next++];
        std::string path = level.folder;
        path += '/';
        path += entry.name;
        ++counter;
        buffer.append(path);
        append_examined(buffer, entry.examined ? &entry.st : nullptr);
        if (walk_into(entry, path, inside)) stack.push_back(read_level(std::move(path), kRefsWalkLimit - counter));
    }
}

std::string repository_fingerprint(const Repository& repository) {
    std::string buffer;
    buffer.reserve(1u << 20);
    for (const char* name : {"HEAD", "index", "ORIG_HEAD", "FETCH_HEAD", "MERGE_HEAD", "CHERRY_PICK_HEAD",
                             "REVERT_HEAD", "BISECT_LOG", "rebase-merge", "rebase-apply", "logs/HEAD"}) {
        append_stat_record(repository.git_dir / name, buffer);
    }
    for (const char* name : {"packed-refs", "config", "logs/refs/stash"}) {
        append_stat_record(repository.common_dir / name, buffer);
    }
    std::size_t counter = 0;
    walk_refs_tree(repository.common_dir / "refs", buffer, counter, repository.common_dir);
    return fnv1a_hex({buffer});
}

Result<std::string> repository_snapshot_id(const Repository& repository) {
    return TRY(read_repository_snapshot(repository)).id;
}

Result<RepositorySnapshot> read_repository_snapshot(const Repository& repository) {
    const fs::path& root = repository.root;
    // Each read is a plain one: its answer may be taken while git exits.
    auto read = [](GitCommand command) {
        command.answer_while_exiting = true;
        return [command = std::move(command)]() mutable { return run_git_checked(std::move(command)); };
    };
    auto run = [&](std::initializer_list<std::string_view> args, std::vector<int> codes = {0}) {
        return Concurrent(read(GitCommand::in(root).args_from(args).ok_codes(std::move(codes))));
    };
    // The reads are independent: they run side by side and are taken in their fixed order. Where
    // git lists HEAD with the refs, one run answers for the refs, HEAD's branch and its commit.
    const bool with_root_refs = !root_refs_unknown_to_git.load(std::memory_order_relaxed);
    auto plain_refs = [&] { return run({"for-each-ref", "--format=%(refname) %(objectname)"}); };
    auto refs = with_root_refs
                    ? run({"for-each-ref", "--include-root-refs", "--format=%(refname) %(objectname) %(symref)"},
                          {0, 129})
                    : plain_refs();
    std::optional<Concurrent<Result<GitOutput>>> status;
    if (!repository.is_bare) {
        auto command = GitCommand::in(root).args_from(
            {"status", "--porcelain=v2", "-z", "--untracked-files=no", "--ignore-submodules=dirty"});
        switch_off_untrusted_filters(command, repository);
        status.emplace(read(std::move(command)));
    }
    auto config = run({"config", "--list", "-z"}, {0, 1});

    Fnv1a digest;
    RepositorySnapshot snapshot;
    auto listed = TRY(refs.get());
    std::optional<HeadLine> head;
    if (with_root_refs && listed.status == 129) {
        root_refs_unknown_to_git.store(true, std::memory_order_relaxed);
        listed = TRY(plain_refs().get());
    } else if (with_root_refs) {
        head = split_root_refs(listed.stdout_bytes);
    }
    add_ref_line_pieces(digest, listed.stdout_bytes);
    if (head) {
        snapshot.symbolic_head = head->symbolic;
        digest.add_piece(snapshot.symbolic_head);
        digest.add_piece(head->commit);
    } else {
        // An unborn branch (or a git without root refs): HEAD asked for on its own.
        auto symbolic = run({"symbolic-ref", "--quiet", "HEAD"}, {0, 1});
        auto commit = run({"rev-parse", "--verify", "--quiet", "HEAD"}, {0, 1});
        snapshot.symbolic_head = TRY(symbolic.get()).stdout_bytes;
        digest.add_piece(snapshot.symbolic_head);
        digest.add_piece(TRY(commit.get()).stdout_bytes);
    }
    if (status) {
        snapshot.tracked_status = TRY(status->get()).stdout_bytes;
        digest.add_piece(snapshot.tracked_status);
    } else {
        digest.add_piece("");
    }
    snapshot.config_list = TRY(config.get()).stdout_bytes;
    digest.add_piece(snapshot.config_list);

    const auto operation = operation_in_progress(repository.git_dir);
    digest.add_piece(operation ? "Some(" + std::string(operation_name(*operation)) + ")" : std::string("None"));
    snapshot.id = digest.hex();
    return snapshot;
}

}  // namespace tsl
