/*
 * Builds git commands that compare one path, runs them, and parses the patch text into numbered
 * hunks that can be written as JSON. Both readers start from diff_command, add their own revisions
 * and paths, and end in run_patch, so the output cap and the parser are shared. The parser splits
 * the patch into views and walks them with one index; read_hunk takes that index over after a
 * readable header and hands it back once the header's line counts are used up. The count of diff
 * lines runs on across the hunks of a patch.
 */
#include "repository/diff.hpp"

#include <limits>

#include "git/exec.hpp"
#include "repository/own_config.hpp"
#include "repository/object_id.hpp"
#include "base/text.hpp"

namespace tsl {

namespace {

using Json = nlohmann::ordered_json;

// The results are views into `bytes`, which must outlive them. Text ending in a newline yields a
// last empty piece: "a\n" gives "a" and "".
std::vector<std::string_view> split_lines(std::string_view bytes) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        std::size_t nl = bytes.find('\n', start);
        if (nl == std::string_view::npos) {
            lines.push_back(bytes.substr(start));
            return lines;
        }
        lines.push_back(bytes.substr(start, nl - start));
        start = nl + 1;
    }
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    auto value = parse_decimal(text);
    // The range check comes before the narrowing cast, so 4294967296 is refused instead of
    // wrapping to 0.
    if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

// The hunk of a well-formed header line, without lines yet.
std::optional<DiffHunk> parse_hunk_header(std::string_view line) {
    // The caller has checked the four-byte prefix. For "@@ -10,2 +12,3 @@ int f()" the rest starts
    // at "10,2", the ranges are "10,2 +12,3", and the section is "int f()".
    std::string_view rest = line.substr(4);  // after "@@ -"
    std::size_t close = rest.find(" @@");
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view ranges = rest.substr(0, close);
    std::size_t plus = ranges.find(" +");
    if (plus == std::string_view::npos) return std::nullopt;
    auto old_range = parse_hunk_range(ranges.substr(0, plus));
    auto new_range = parse_hunk_range(ranges.substr(plus + 2));
    if (!old_range || !new_range) return std::nullopt;
    DiffHunk hunk;
    hunk.old_start = old_range->first;
    hunk.old_lines = old_range->second;
    hunk.new_start = new_range->first;
    hunk.new_lines = new_range->second;
    hunk.section = std::string(trim_unicode_whitespace(rest.substr(close + 3)));
    return hunk;
}

// Good for one run: run moves the collected diff out, and the views in lines_ need the patch text
// to stay alive until then.
class PatchParser {
public:
    explicit PatchParser(std::string_view patch) : lines_(split_lines(patch)) {}

    FileDiff run() {
        std::size_t i = 0;
        while (i < lines_.size()) {
            std::string_view line = lines_[i++];
            if (line.size() < 4 || !is_valid_utf8(line)) continue;
            if (line.starts_with("@@ -")) {
                if (auto hunk = parse_hunk_header(line)) {
                    // The hunk body is consumed by its counts, not by its look, so a deleted line
                    // whose text is "-- x" (printed as "--- x") is not taken for a file header.
                    i = read_hunk(std::move(*hunk), i);
                    continue;
                }
                continue;
            }
            // A combined hunk header begins with "@@@ " and so does not match the "@@ -" test
            // above; it only sets the flag.
            if (line.starts_with("@@@ ") || line.starts_with("diff --cc ") || line.starts_with("diff --combined ")) {
                diff_.is_combined = true;
            } else if (line.starts_with("Binary files ") || line == "GIT binary patch") {
                diff_.is_binary = true;
            } else if (line.starts_with("old mode ")) {
                diff_.old_mode = std::string(line.substr(9));
            } else if (line.starts_with("deleted file mode ")) {
                diff_.old_mode = std::string(line.substr(18));
            } else if (line.starts_with("new mode ")) {
                diff_.new_mode = std::string(line.substr(9));
            } else if (line.starts_with("new file mode ")) {
                diff_.new_mode = std::string(line.substr(14));
            }
        }
        return std::move(diff_);
    }

private:
    // Reads the hunk's lines starting at line `i`; returns the index of the next unread line.
    std::size_t read_hunk(DiffHunk hunk, std::size_t i) {
        // The numbers count up from the header's starts while the remaining counts run down. With
        // "-10,2 +12,3" and the lines " a", "-b", "+c", "+d", the context line is 10/12, the
        // deletion old 11, the additions new 13 and 14, and both counts reach zero.
        std::uint32_t old_number = hunk.old_start, new_number = hunk.new_start;
        std::uint32_t old_left = hunk.old_lines, new_left = hunk.new_lines;
        std::optional<std::size_t> last_stored;  // the diff line read just before, when it was stored
        bool ran_out = false;
        while (old_left > 0 || new_left > 0) {
            if (i >= lines_.size()) {
                ran_out = true;
                break;
            }
            std::string_view line = lines_[i++];
            // An entirely empty line is read as an empty context line; git prints one without its
            // leading space when diff.suppressBlankEmpty is set.
            char first = line.empty() ? ' ' : line[0];
            // The marker describes the line before it and uses up neither count. If that line fell
            // past the cap, last_stored is empty and the marker is dropped with it.
            if (first == '\\') {
                if (last_stored) hunk.lines[*last_stored].no_newline = true;
                continue;
            }
            DiffLine diff_line;
            if (first == ' ') {
                diff_line.kind = DiffLineKind::Context;
                diff_line.old_number = old_number++;
                diff_line.new_number = new_number++;
                // One side may already be at zero while the other still has lines; the test keeps
                // the unsigned count from wrapping round to a huge value.
                if (old_left) --old_left;
                if (new_left) --new_left;
            } else if (first == '+') {
                diff_line.kind = DiffLineKind::Add;
                diff_line.new_number = new_number++;
                if (new_left) --new_left;
            } else if (first == '-') {
                diff_line.kind = DiffLineKind::Delete;
                diff_line.old_number = old_number++;
                if (old_left) --old_left;
            } else {
                break;  // the hunk ends early; this line is dropped
            }
            last_stored = store(hunk, std::move(diff_line), line);
        }
        // When the marker follows the hunk's last line, both counts are already zero and the loop
        // has ended, so it is picked up here.
        if (!ran_out && i < lines_.size() && !lines_[i].empty() && lines_[i][0] == '\\') {
            if (last_stored) hunk.lines[*last_stored].no_newline = true;
            ++i;
        }
        // A hunk whose lines all fell past the cap is left out, which keeps the rule that a stored
        // hunk has lines.
        if (!hunk.lines.empty()) diff_.hunks.push_back(std::move(hunk));
        return ran_out ? lines_.size() : i;
    }

    // Counts the line and stores it under the caps; returns its index in the hunk when stored.
    std::optional<std::size_t> store(DiffHunk& hunk, DiffLine line, std::string_view raw) {
        if (++counted_ > kDiffLineLimit) {
            diff_.truncated = true;
            return std::nullopt;
        }
        std::string_view text = raw.empty() ? raw : raw.substr(1);
        if (text.ends_with('\r')) text.remove_suffix(1);
        // The limit is in bytes and may split a character; clipping before the lossy conversion
        // lets that conversion deal with the broken end.
        if (text.size() > kDiffLineTextLimit) {
            text = text.substr(0, kDiffLineTextLimit);
            line.clipped = true;
        }
        line.text = lossy_utf8(text);
        hunk.lines.push_back(std::move(line));
        return hunk.lines.size() - 1;
    }

    std::vector<std::string_view> lines_;
    FileDiff diff_;
    std::size_t counted_ = 0;
};

Json optional_number(const std::optional<std::uint32_t>& n) { return n ? Json(*n) : Json(nullptr); }

std::string_view line_kind_name(DiffLineKind kind) {
    switch (kind) {
    case DiffLineKind::Add: return "add";
    case DiffLineKind::Delete: return "delete";
    case DiffLineKind::Context: break;
    }
    return "context";
}

void append(GitCommand& command, std::initializer_list<std::string_view> args) {
    for (auto a : args) command.args.emplace_back(a);
}

GitCommand diff_command(const Repository& repo, std::initializer_list<std::string_view> head) {
    GitCommand command = GitCommand::in(repo.root);
    append(command, head);
    // The first two options keep git from running configured external diff and text conversion
    // programs, and --no-color keeps the marker as the first byte of a line. -M turns on rename
    // detection, which needs both paths among the arguments.
    append(command, {"--no-ext-diff", "--no-textconv", "--no-color", "-M"});
    return command;
}

Result<FileDiff> run_patch(GitCommand command) {
    command.stdout_limit = kDiffOutputLimit;
    // Output past the limit comes back with the truncated flag set, which parse_file_patch turns
    // into a too_large result.
    command.allow_truncated = true;
    auto output = TRY(run_git_checked(std::move(command)));
    return parse_file_patch(output.stdout_bytes, output.truncated);
}

// HEAD's commit, or the empty tree's id (in the repository's object format) before the first commit.
Result<std::string> worktree_base(const Repository& repo) {
    // Exit code 1 is accepted because --quiet uses it to say that HEAD names no commit yet; the
    // code below then falls back to the empty tree.
    auto head = TRY(run_git_checked(GitCommand::in(repo.root)
                                        .args_from({"rev-parse", "--verify", "--quiet", "HEAD^{commit}"})
                                        .ok_codes({0, 1})));
    if (head.status == 0) return output_text(head.stdout_bytes);
    GitCommand empty_tree = GitCommand::in(repo.root);
    append(empty_tree, {"hash-object", "-t", "tree", "--stdin"});
    // Empty input hashed as a tree gives the empty tree's id; without -w, hash-object writes no
    // object.
    empty_tree.stdin_bytes = std::string();
    auto tree = TRY(run_git_checked(std::move(empty_tree)));
    return output_text(tree.stdout_bytes);
}

}  // namespace

std::optional<DiffKind> diff_kind_from_name(std::string_view name) {
    if (name == "staged") return DiffKind::Staged;
    if (name == "unstaged") return DiffKind::Unstaged;
    if (name == "untracked") return DiffKind::Untracked;
    if (name == "changes") return DiffKind::Changes;
    return std::nullopt;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_hunk_range(std::string_view text) {
    std::size_t comma = text.find(',');
    // Without a comma the position is npos and substr takes the whole text: "5" gives {5, 1},
    // while "0,0" gives {0, 0}.
    auto start = parse_u32(text.substr(0, comma));
    if (!start) return std::nullopt;
    if (comma == std::string_view::npos) return std::pair{*start, std::uint32_t{1}};
    auto count = parse_u32(text.substr(comma + 1));
    if (!count) return std::nullopt;
    return std::pair{*start, *count};
}

FileDiff parse_file_patch(std::string_view patch, bool cut) {
    if (cut) {
        FileDiff diff;
        diff.too_large = true;
        return diff;
    }
    return PatchParser(patch).run();
}

nlohmann::ordered_json file_diff_to_json(const FileDiff& diff) {
    Json hunks = Json::array();
    for (const auto& hunk : diff.hunks) {
        Json lines = Json::array();
        for (const auto& line : hunk.lines) {
            Json l = {{"kind", line_kind_name(line.kind)},
                      {"oldNumber", optional_number(line.old_number)},
                      {"newNumber", optional_number(line.new_number)},
                      {"text", line.text}};
            // noNewline and clipped are written only when true, and the modes below only when
            // known, so a reader must take a missing key as false or unknown. Line numbers are
            // different: an absent one is written as null.
            if (line.no_newline) l["noNewline"] = true;
            if (line.clipped) l["clipped"] = true;
            lines.push_back(std::move(l));
        }
        hunks.push_back({{"oldStart", hunk.old_start},
                         {"oldLines", hunk.old_lines},
                         {"newStart", hunk.new_start},
                         {"newLines", hunk.new_lines},
                         {"section", hunk.section},
                         {"lines", std::move(lines)}});
    }
    Json out = {{"hunks", std::move(hunks)},
                {"isBinary", diff.is_binary},
                {"isCombined", diff.is_combined},
                {"tooLarge", diff.too_large},
                {"truncated", diff.truncated}};
    if (diff.old_mode) out["oldMode"] = *diff.old_mode;
    if (diff.new_mode) out["newMode"] = *diff.new_mode;
    return out;
}

Result<FileDiff> read_worktree_diff(const Repository& repo, const RepoPath& path,
                                    const std::optional<RepoPath>& old_path, DiffKind kind) {
    if (repo.is_bare) return fail(ErrorKind::Unsupported, "A bare repository has no working tree.");
    std::string path_bytes = TRY(repo_path_bytes(path));

    // Porcelain `diff` may refresh and rewrite the index (running its hooks); the plumbing forms
    // below only read it.
    GitCommand command;
    switch (kind) {
    case DiffKind::Untracked:
        // The trailing slash is how git's status names an untracked folder as a whole.
        if (path_bytes.ends_with('/')) {
            return fail(ErrorKind::Unsupported,
                        "This is an untracked folder. Its files are not listed individually yet.");
        }
        command = diff_command(repo, {"diff"});
        append(command, {"--no-index", "--", "/dev/null"});
        command.arg(std::move(path_bytes));
        // Comparing with /dev/null makes the file's lines additions. --no-index exits with 1 when
        // the two sides differ, so 1 is an ordinary answer here.
        command.accepted_codes = {0, 1};
        switch_off_untrusted_filters(command, repo);
        return run_patch(std::move(command));
    case DiffKind::Unstaged:
        // diff-files compares the index with the working tree. The cases below use diff-index:
        // with --cached it compares the base with the index, without it the base with the working
        // tree.
        command = diff_command(repo, {"diff-files", "-p"});
        append(command, {"--ignore-submodules=dirty", "--"});
        break;
    case DiffKind::Staged: {
        std::string base = TRY(worktree_base(repo));
        command = diff_command(repo, {"diff-index", "-p"});
        append(command, {"--cached", "--ignore-submodules=dirty"});
        command.arg(std::move(base));
        command.arg("--");
        break;
    }
    case DiffKind::Changes: {
        std::string base = TRY(worktree_base(repo));
        command = diff_command(repo, {"diff-index", "-p"});
        command.arg("--ignore-submodules=dirty");
        command.arg(std::move(base));
        command.arg("--");
        break;
    }
    }
    // Git limits the paths before it looks for renames, so without the old path a rename would
    // show up as a plain addition.
    if (old_path) command.arg(TRY(repo_path_bytes(*old_path)));
    command.arg(std::move(path_bytes));
    switch_off_untrusted_filters(command, repo);
    return run_patch(std::move(command));
}

Result<FileDiff> read_commit_diff(const Repository& repo, std::string_view object_id,
                                  const std::optional<std::string>& parent_id, const RepoPath& path,
                                  const std::optional<RepoPath>& old_path) {
    // Both ids go on the command line ahead of the "--", so anything but a full id is refused
    // before a command is built.
    if (!is_full_object_id(object_id)) return fail(invalid_object_id());
    if (parent_id && !is_full_object_id(*parent_id)) return fail(invalid_object_id());
    std::string path_bytes = TRY(repo_path_bytes(path));
    std::optional<std::string> old_bytes;
    if (old_path) old_bytes = TRY(repo_path_bytes(*old_path));

    // -r makes diff-tree descend into subfolders, which a nested path needs to yield a patch.
    GitCommand command = diff_command(repo, {"diff-tree", "-r", "-p"});
    if (parent_id) {
        command.arg(*parent_id);
    } else {
        // With a single commit given, --root shows a parentless commit as additions, and
        // --no-commit-id leaves out the id line git would print first.
        append(command, {"--root", "--no-commit-id"});
    }
    command.arg(std::string(object_id));
    command.arg("--");
    if (old_bytes) command.arg(std::move(*old_bytes));
    command.arg(std::move(path_bytes));
    return run_patch(std::move(command));
}

}  // namespace tsl
