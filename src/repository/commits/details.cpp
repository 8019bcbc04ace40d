/*
 * Reads one commit and the files it changed by parsing NUL-separated git output.
 * read_commit_detail gets the metadata, settles which parent to compare with and hands both full
 * ids to list_commit_files. That function runs one diff-tree whose output holds raw records first
 * and line counts after them; the raw records create the file entries, and the counts are then
 * matched to them by path. Output that does not have the expected shape ends in an error, not in a
 * partial list.
 */
#include "repository/commits/details.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "git/exec.hpp"
#include "repository/history.hpp"
#include "repository/object_id.hpp"
#include "base/text.hpp"

namespace tsl {

namespace {

using Json = nlohmann::ordered_json;

AppError file_list_unreadable() {
    return make_error(ErrorKind::GitFailed, "Could not understand Git's file list output.");
}

// Returns at least one field; the last one takes the rest, further NULs included. "a\0b\0" without
// a tight limit gives "a", "b" and "". The fields are views, so the bytes must outlive them.
std::vector<std::string_view> split_nul(std::string_view bytes, std::size_t max_fields) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (fields.size() + 1 < max_fields) {
        std::size_t nul = bytes.find('\0', start);
        if (nul == std::string_view::npos) break;
        fields.push_back(bytes.substr(start, nul - start));
        start = nul + 1;
    }
    fields.push_back(bytes.substr(start));
    return fields;
}

// One leading "+" is allowed. A number too big for T gives no value instead of wrapping: for an
// 8-bit T, "100" gives 100 and "300" gives nothing.
template <class T>
std::optional<T> parse_unsigned(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    auto value = parse_decimal(text);
    if (!value || *value > std::numeric_limits<T>::max()) return std::nullopt;
    return static_cast<T>(*value);
}

// Abbreviated ids are welcome here, while list_commit_files insists on full ones. Requiring hex
// digits also keeps options and names such as HEAD away from git.
bool is_commit_id_candidate(std::string_view text) {
    return text.size() >= 4 && text.size() <= 64 && is_hex(text);
}

Json signature_to_json(const Signature& s) {
    return Json{{"name", s.name}, {"email", s.email}, {"time", s.time}};
}

std::string trim_end(std::string_view text) {
    std::string_view trimmed = trim_unicode_whitespace(text);
    if (trimmed.empty()) return {};
    // Keep leading white space: only the end is trimmed.
    std::size_t lead = static_cast<std::size_t>(trimmed.data() - text.data());
    // The offset works because the trimmed view points into text. For "  a \n" lead is 2 and the
    // trimmed size 1, so the first 3 characters, "  a", are kept.
    return std::string(text.substr(0, lead + trimmed.size()));
}

// Reads the raw records; returns the index of the first count field.
Result<std::size_t> read_raw_records(const std::vector<std::string_view>& fields, std::vector<ChangedFile>& files,
                                     std::unordered_map<std::string, std::size_t>& by_path) {
    std::size_t i = 0;
    // A raw record starts with ":", while a count starts with a digit or "-", so the first field
    // without ":" ends this part.
    while (i < fields.size() && !fields[i].empty() && fields[i][0] == ':') {
        std::string head = lossy_utf8(fields[i].substr(1));
        std::vector<std::string_view> parts;
        std::size_t start = 0;
        while (true) {
            std::size_t sp = head.find(' ', start);
            parts.push_back(std::string_view(head).substr(start, sp == std::string::npos ? std::string::npos : sp - start));
            if (sp == std::string::npos) break;
            start = sp + 1;
        }
        // The five parts are old mode, new mode, old id, new id and status. A status of "R100" is
        // the letter R with a similarity of 100; a plain "M" leaves similarity unset.
        if (parts.size() != 5 || parts[4].empty()) return fail(file_list_unreadable());
        ChangedFile file;
        file.old_mode = std::string(parts[0]);
        file.new_mode = std::string(parts[1]);
        file.status = change_kind_from_letter(parts[4][0]);
        if (parts[4].size() > 1) file.similarity = parse_unsigned<std::uint8_t>(parts[4].substr(1));
        const bool two_paths = file.status == ChangeKind::Renamed || file.status == ChangeKind::Copied;
        if (i + 1 >= fields.size() || (two_paths && i + 2 >= fields.size())) return fail(file_list_unreadable());
        // For renames and copies git prints the old path first and the new one second, so such a
        // record fills three fields instead of two.
        std::string_view destination = two_paths ? fields[i + 2] : fields[i + 1];
        if (two_paths) file.old_path = repo_path_from_bytes(fields[i + 1]);
        file.path = repo_path_from_bytes(destination);
        // Keyed by git's raw bytes, which the count records repeat exactly. An index is stored
        // because growing the vector would invalidate a pointer.
        by_path[std::string(destination)] = files.size();
        files.push_back(std::move(file));
        i += two_paths ? 3 : 2;
    }
    return i;
}

Result<void> read_count_records(const std::vector<std::string_view>& fields, std::size_t i,
                                std::vector<ChangedFile>& files,
                                const std::unordered_map<std::string, std::size_t>& by_path) {
    while (i < fields.size()) {
        std::string_view field = fields[i++];
        if (field.empty()) continue;
        std::size_t tab1 = field.find('\t');
        // Only the first two tabs separate; a path may contain tabs of its own.
        std::size_t tab2 = tab1 == std::string_view::npos ? tab1 : field.find('\t', tab1 + 1);
        if (tab2 == std::string_view::npos) return fail(file_list_unreadable());
        std::string_view added = field.substr(0, tab1);
        std::string_view deleted = field.substr(tab1 + 1, tab2 - tab1 - 1);
        std::string_view path = field.substr(tab2 + 1);
        // A rename leaves the path empty and puts the old and new paths in the next two fields:
        // "3\t1\t", "old", "new". The index already points at "old", so the new path is one
        // further on.
        if (path.empty()) {
            if (i + 1 >= fields.size()) return fail(file_list_unreadable());
            path = fields[i + 1];
            i += 2;
        }
        auto found = by_path.find(std::string(path));
        if (found == by_path.end()) continue;
        ChangedFile& file = files[found->second];
        // Git prints "-" for both counts of a binary file. The counts stay unset, which the JSON
        // shows as null.
        if (added == "-") {
            file.is_binary = true;
            continue;
        }
        file.additions = parse_unsigned<std::uint32_t>(lossy_utf8(added));
        file.deletions = parse_unsigned<std::uint32_t>(lossy_utf8(deleted));
    }
    return {};
}

}  // namespace

// An absent old path or similarity leaves its key out, while absent line counts are written as
// null, so those two keys can be relied on.
nlohmann::ordered_json changed_file_to_json(const ChangedFile& f) {
    Json out;
    out["path"] = repo_path_to_json(f.path);
    if (f.old_path) out["oldPath"] = repo_path_to_json(*f.old_path);
    out["status"] = change_kind_json_name(f.status);
    if (f.similarity) out["similarity"] = *f.similarity;
    out["oldMode"] = f.old_mode;
    out["newMode"] = f.new_mode;
    out["additions"] = f.additions ? Json(*f.additions) : Json(nullptr);
    out["deletions"] = f.deletions ? Json(*f.deletions) : Json(nullptr);
    out["isBinary"] = f.is_binary;
    return out;
}

nlohmann::ordered_json commit_detail_to_json(const CommitDetail& d) {
    Json files = Json::array();
    for (const auto& f : d.files) files.push_back(changed_file_to_json(f));
    return Json{{"id", d.id},
                {"parents", d.parents},
                {"tree", d.tree},
                {"author", signature_to_json(d.author)},
                {"committer", signature_to_json(d.committer)},
                {"message", d.message},
                {"comparedParent", d.compared_parent ? Json(*d.compared_parent) : Json(nullptr)},
                {"files", std::move(files)},
                {"filesTruncated", d.files_truncated}};
}

Result<std::pair<std::vector<ChangedFile>, bool>> list_commit_files(const std::filesystem::path& folder,
                                                                    std::string_view commit_id,
                                                                    const std::optional<std::string>& parent_id) {
    if (!is_full_object_id(commit_id)) return fail(invalid_object_id());
    if (parent_id && !is_full_object_id(*parent_id)) return fail(invalid_object_id());
    GitCommand command = GitCommand::in(folder);
    // Both --no-ext-diff and --no-textconv stop git from running diff programs set up in the
    // configuration. -M turns on rename detection.
    for (std::string_view a : {"diff-tree", "-r", "-z", "--raw", "--numstat", "--no-abbrev", "--no-ext-diff",
                               "--no-textconv", "--no-color", "-M"}) {
        command.args.emplace_back(a);
    }
    if (parent_id) {
        command.args.push_back(*parent_id);
    } else {
        // Without a parent, --root lists the whole tree of a first commit as added. --no-commit-id
        // matters to the parser: a leading id has no ":" and would be taken for a broken count
        // record.
        command.args.emplace_back("--root");
        command.args.emplace_back("--no-commit-id");
    }
    command.args.emplace_back(commit_id);
    command.args.emplace_back("--");
    auto output = TRY(run_git_checked(std::move(command)));

    auto fields = split_nul(output.stdout_bytes, std::numeric_limits<std::size_t>::max());
    std::vector<ChangedFile> files;
    std::unordered_map<std::string, std::size_t> by_path;
    std::size_t counts_start = TRY(read_raw_records(fields, files, by_path));
    TRY(read_count_records(fields, counts_start, files, by_path));
    // Cut only after the counts are placed, because by_path holds indexes into the full list.
    // Exactly kMaxCommitFiles files do not count as truncated.
    bool truncated = files.size() > kMaxCommitFiles;
    if (truncated) files.resize(kMaxCommitFiles);
    return std::pair{std::move(files), truncated};
}

Result<CommitDetail> read_commit_detail(const Repository& repo, std::string_view object_id,
                                        const std::optional<std::string>& parent_id) {
    if (!is_commit_id_candidate(object_id)) return fail(invalid_object_id());
    GitCommand command = GitCommand::in(repo.root);
    for (std::string_view a : {"show", "-s", "--format=%H%x00%P%x00%T%x00%an%x00%ae%x00%at%x00%cn%x00%ce%x00%ct%x00%B"}) {
        command.args.emplace_back(a);
    }
    // The suffix makes git follow a tag to its commit and fail on a tree or blob.
    command.args.push_back(std::string(object_id) + "^{commit}");
    command.args.emplace_back("--");
    auto output = TRY(run_git_checked(std::move(command)));
    // The limit matches the ten placeholders, so the message, which comes last, stays in one
    // piece.
    auto fields = split_nul(output.stdout_bytes, 10);
    if (fields.size() < 10) return fail(ErrorKind::GitFailed, "Could not understand Git's commit output.");

    CommitDetail d;
    d.id = lossy_utf8(fields[0]);
    d.parents = split_at_white_space(lossy_utf8(fields[1]));
    if (parent_id) {
        // The comparison is with the full ids git printed, so an abbreviated parent id is refused
        // even if it is the right commit.
        if (std::find(d.parents.begin(), d.parents.end(), *parent_id) == d.parents.end()) {
            return fail(ErrorKind::InvalidInput, "That commit is not a parent of this commit.");
        }
        d.compared_parent = *parent_id;
    } else if (!d.parents.empty()) {
        d.compared_parent = d.parents.front();
    }
    // Uses the id git printed and not object_id, which may be abbreviated and would be refused.
    // The parent is absent only for a commit without parents, the case --root is meant for.
    auto [files, truncated] = TRY(list_commit_files(repo.root, d.id, d.compared_parent));
    d.files = std::move(files);
    d.files_truncated = truncated;
    d.tree = lossy_utf8(fields[2]);
    d.author = Signature{lossy_utf8(fields[3]), lossy_utf8(fields[4]), parse_time_field(fields[5])};
    d.committer = Signature{lossy_utf8(fields[6]), lossy_utf8(fields[7]), parse_time_field(fields[8])};
    d.message = trim_end(lossy_utf8(fields[9]));
    return d;
}

}  // namespace tsl
