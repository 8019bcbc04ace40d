#include "repository/fingerprint.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "git/exec.hpp"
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

// The names in the folder (without "." and ".."), sorted by their bytes; none when it cannot be read.
std::vector<std::string> sorted_entries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

bool is_folder_following_links(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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

}  // namespace

void append_stat_record(const fs::path& path, std::string& buffer) {
    const std::string& bytes = path.native();
    buffer.append(bytes);
    struct stat st {};
    if (::lstat(bytes.c_str(), &st) != 0) {
        buffer.push_back('\0');
        buffer.push_back(static_cast<char>(0xff));
        return;
    }
    unsigned __int128 nanos = 0;
    if (st.st_mtim.tv_sec >= 0) {
        nanos = static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1000000000u +
                static_cast<unsigned __int128>(st.st_mtim.tv_nsec);
    }
    append_little_endian(buffer, nanos, 16);
    append_little_endian(buffer, static_cast<std::uint64_t>(st.st_size), 8);
    buffer.push_back(static_cast<char>(0xff));
}

void walk_refs_tree(const fs::path& folder, std::string& buffer, std::size_t& counter) {
    // Depth first with an explicit stack: a link that loops back cannot exhaust the thread's stack.
    struct Level {
        std::string folder;
        std::vector<std::string> names;
        std::size_t next = 0;
    };
    std::vector<Level> stack;
    stack.push_back(Level{folder.native(), sorted_entries(folder.native())});
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next >= level.names.size()) {
            stack.pop_back();
            continue;
        }
        if (counter >= kRefsWalkLimit) return;
        const std::string path = level.folder + "/" + level.names[level.next++];
        ++counter;
        append_stat_record(fs::path(path), buffer);
        if (is_folder_following_links(path)) {
            auto names = sorted_entries(path);
            stack.push_back(Level{path, std::move(names)});
        }
    }
}

std::string repository_fingerprint(const Repository& repository) {
    std::string buffer;
    for (const char* name : {"HEAD", "index", "ORIG_HEAD", "FETCH_HEAD", "MERGE_HEAD", "CHERRY_PICK_HEAD",
                             "REVERT_HEAD", "BISECT_LOG", "rebase-merge", "rebase-apply", "logs/HEAD"}) {
        append_stat_record(repository.git_dir / name, buffer);
    }
    for (const char* name : {"packed-refs", "config", "logs/refs/stash"}) {
        append_stat_record(repository.common_dir / name, buffer);
    }
    std::size_t counter = 0;
    walk_refs_tree(repository.common_dir / "refs", buffer, counter);
    return fnv1a_hex({buffer});
}

Result<std::string> repository_snapshot_id(const Repository& repository) {
    const fs::path& root = repository.root;
    Fnv1a digest;

    auto refs = TRY(run_git_checked(GitCommand::in(root).args_from({"for-each-ref", "--format=%(refname) %(objectname)"})));
    add_ref_line_pieces(digest, refs.stdout_bytes);

    auto symbolic =
        TRY(run_git_checked(GitCommand::in(root).args_from({"symbolic-ref", "--quiet", "HEAD"}).ok_codes({0, 1})));
    digest.add_piece(symbolic.stdout_bytes);

    auto head =
        TRY(run_git_checked(GitCommand::in(root).args_from({"rev-parse", "--verify", "--quiet", "HEAD"}).ok_codes({0, 1})));
    digest.add_piece(head.stdout_bytes);

    if (repository.is_bare) {
        digest.add_piece("");
    } else {
        auto command = GitCommand::in(root).args_from(
            {"status", "--porcelain=v2", "-z", "--untracked-files=no", "--ignore-submodules=dirty"});
        command.neutralise_filters = !repository.trusted;
        auto status = TRY(run_git_checked(std::move(command)));
        digest.add_piece(status.stdout_bytes);
    }

    auto config = TRY(run_git_checked(GitCommand::in(root).args_from({"config", "--list", "-z"}).ok_codes({0, 1})));
    digest.add_piece(config.stdout_bytes);

    const auto operation = operation_in_progress(repository.git_dir);
    digest.add_piece(operation ? "Some(" + std::string(operation_name(*operation)) + ")" : std::string("None"));
    return digest.hex();
}

}  // namespace tsl
