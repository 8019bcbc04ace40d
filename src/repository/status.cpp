/*
 * Turns the NUL-separated records of git's porcelain v2 status into a StatusReport and that report
 * into JSON. read_worktree_status builds the command and hands its raw output to
 * parse_porcelain_status, which first cuts it into records and then picks a layout by the first
 * byte of each. Header records fill the upstream part and the other accepted kinds add one entry,
 * in git's order. A record that does not fit ends the parse with an error, so callers never get a
 * partial report.
 */
#include "repository/status.hpp"

#include "git/exec.hpp"
#include "repository/own_config.hpp"
#include "base/text.hpp"

namespace tsl {

namespace {

AppError status_parse_error() { return make_error(ErrorKind::GitFailed, "Could not understand Git's status output."); }

// Splits at blanks into at most `count` fields, the last one keeping the rest of the record.
std::vector<std::string_view> split_fields(std::string_view record, std::size_t count) {
    std::vector<std::string_view> fields;
    // Stops one field short of count so that the remainder, blanks included, becomes the last
    // field: "u UU a b" with a count of 3 gives "u", "UU" and "a b". This keeps paths with blanks
    // whole. Too few blanks give fewer fields, which callers must check.
    while (fields.size() + 1 < count) {
        const auto blank = record.find(' ');
        if (blank == std::string_view::npos) break;
        fields.push_back(record.substr(0, blank));
        record.remove_prefix(blank + 1);
    }
    fields.push_back(record);
    return fields;
}

// An unsigned 32-bit count after its sign character, as in "+3" or "-0".
std::optional<std::uint32_t> signed_count(std::string_view piece, char sign) {
    // The sign is required, so a piece with the wrong sign gives no count rather than a wrong one.
    if (piece.empty() || piece.front() != sign) return std::nullopt;
    piece.remove_prefix(1);
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    auto value = parse_decimal(piece);
    // Text that is not a number and values above 4294967295 both give none, so the cast below
    // cannot cut anything off.
    if (!value || *value > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

void read_header(std::string_view record, std::optional<UpstreamStatus>& upstream) {
    const std::string text = lossy_utf8(record);
    constexpr std::string_view kUpstream = "# branch.upstream ";
    constexpr std::string_view kCounts = "# branch.ab ";
    if (text.starts_with(kUpstream)) {
        // Takes the rest of the record as the name and leaves both counts empty until a "#
        // branch.ab" record follows. When the upstream branch is gone git prints no such record,
        // and they stay empty.
        upstream = UpstreamStatus{text.substr(kUpstream.size()), std::nullopt, std::nullopt};
        return;
    }
    // Counts are used only once an upstream is known, which relies on git printing the upstream
    // record first. Other headers, such as the one for the commit id, end here unread.
    if (!text.starts_with(kCounts) || !upstream) return;
    std::vector<std::string_view> pieces;
    std::string_view rest = std::string_view(text).substr(kCounts.size());
    for (;;) {
        const auto blank = rest.find(' ');
        // The pieces are views into text, so they must not outlive this call. "# branch.ab +3 -0"
        // gives "+3" and "-0", hence 3 ahead and 0 behind.
        pieces.push_back(rest.substr(0, blank));
        if (blank == std::string_view::npos) break;
        rest.remove_prefix(blank + 1);
    }
    if (pieces.size() > 0) upstream->ahead = signed_count(pieces[0], '+');
    if (pieces.size() > 1) upstream->behind = signed_count(pieces[1], '-');
}

// Git writes "N..." for an ordinary path and "S" followed by three flags for a submodule, so the
// first character decides.
bool submodule_flag(std::string_view field) { return !field.empty() && field.front() == 'S'; }

}  // namespace

ChangeKind change_kind_from_letter(char letter) {
    switch (letter) {
        case ' ':
        case '.': return ChangeKind::Unmodified;
        case 'M': return ChangeKind::Modified;
        case 'A': return ChangeKind::Added;
        case 'D': return ChangeKind::Deleted;
        case 'R': return ChangeKind::Renamed;
        case 'C': return ChangeKind::Copied;
        case 'T': return ChangeKind::TypeChanged;
        case 'U': return ChangeKind::Unmerged;
        // An unfamiliar letter does not fail the parse; the entry is kept and shows up as
        // "unknown" in the JSON.
        default: return ChangeKind::Unknown;
    }
}

std::string_view change_kind_json_name(ChangeKind kind) {
    switch (kind) {
        case ChangeKind::Unmodified: return "unmodified";
        case ChangeKind::Modified: return "modified";
        case ChangeKind::Added: return "added";
        case ChangeKind::Deleted: return "deleted";
        case ChangeKind::Renamed: return "renamed";
        case ChangeKind::Copied: return "copied";
        case ChangeKind::TypeChanged: return "typeChanged";
        case ChangeKind::Unmerged: return "unmerged";
        case ChangeKind::Unknown: break;
    }
    return "unknown";
}

std::string_view status_entry_kind_json_name(StatusEntryKind kind) {
    switch (kind) {
        case StatusEntryKind::Tracked: return "tracked";
        case StatusEntryKind::Conflicted: return "conflicted";
        case StatusEntryKind::Untracked: return "untracked";
        case StatusEntryKind::Ignored: break;
    }
    return "ignored";
}

Result<StatusReport> parse_porcelain_status(std::string_view bytes) {
    std::vector<std::string_view> records;
    while (!bytes.empty()) {
        const auto nul = bytes.find('\0');
        const auto record = bytes.substr(0, nul);
        // Dropping empty records here is what lets the loop below call front() on each record
        // without a check.
        if (!record.empty()) records.push_back(record);
        if (nul == std::string_view::npos) break;
        bytes.remove_prefix(nul + 1);
    }

    StatusReport report;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::string_view record = records[i];
        StatusEntry entry;
        switch (record.front()) {
            case '#':
                read_header(record, report.upstream);
                // Goes on with the for loop, not just out of the switch, so a header adds no
                // entry.
                continue;
            case '1':
            case '2': {
                const bool renamed = record.front() == '2';
                // An ordinary record has 9 fields and a rename or copy 10, the extra one being the
                // similarity score before the path. The path is the last field in both, so
                // fields.back() serves for either.
                const auto fields = split_fields(record, renamed ? 10 : 9);
                // Two status letters are needed because both positions are read below: the first
                // is the index side, the second the working tree side.
                if (fields.size() < (renamed ? 10u : 9u) || fields[1].size() < 2) return fail(status_parse_error());
                entry.index = change_kind_from_letter(fields[1][0]);
                entry.worktree = change_kind_from_letter(fields[1][1]);
                entry.is_submodule = submodule_flag(fields[2]);
                entry.path = repo_path_from_bytes(fields.back());
                if (renamed) {
                    // With -z the old path is a record of its own right after this one. Stepping i
                    // past it keeps the loop from reading that path as a status record; a rename
                    // at the very end of the output has no old path and is an error.
                    if (i + 1 >= records.size()) return fail(status_parse_error());
                    entry.orig_path = repo_path_from_bytes(records[++i]);
                }
                break;
            }
            case 'u': {
                // A conflict lists three stages, with a mode and an object id for each, which
                // makes 11 fields with the path last.
                const auto fields = split_fields(record, 11);
                if (fields.size() < 11) return fail(status_parse_error());
                entry.kind = StatusEntryKind::Conflicted;
                entry.index = ChangeKind::Unmerged;
                entry.worktree = ChangeKind::Unmerged;
                entry.conflict = lossy_utf8(fields[1]);
                entry.is_submodule = submodule_flag(fields[2]);
                entry.path = repo_path_from_bytes(fields.back());
                break;
            }
            case '?':
            case '!':
                if (record.size() == 1) return fail(status_parse_error());
                entry.kind = record.front() == '?' ? StatusEntryKind::Untracked : StatusEntryKind::Ignored;
                // Skips the mark and the blank after it: "? a.txt" gives "a.txt".
                entry.path = repo_path_from_bytes(record.substr(std::min<std::size_t>(2, record.size())));
                break;
            default:
                return fail(status_parse_error());
        }
        report.entries.push_back(std::move(entry));
    }
    return report;
}

Result<StatusReport> read_worktree_status(const Repository& repository) {
    // With -z paths come unquoted and end in NUL, which the parser depends on; --branch adds the
    // header records that read_header uses.
    auto command = GitCommand::in(repository.root).args_from(
        {"status", "--porcelain=v2", "--branch", "-z", "--untracked-files=normal", "--ignore-submodules=dirty"});
    // git status can run a clean filter to compare file contents, so this has to change the
    // command before it is moved into the run below.
    switch_off_untrusted_filters(command, repository);
    auto output = TRY(run_git_checked(std::move(command)));
    return parse_porcelain_status(output.stdout_bytes);
}

nlohmann::ordered_json status_entry_to_json(const StatusEntry& entry) {
    // Reports of tens of thousands of entries: the object is filled in place, keys in their order.
    nlohmann::ordered_json json(nlohmann::ordered_json::value_t::object);
    auto& object = json.get_ref<nlohmann::ordered_json::object_t&>();
    // Seven is the number of keys when both optional ones are present. "origPath" and "conflict"
    // are left out when absent, not written as null.
    object.reserve(7);
    object.emplace("path", repo_path_to_json(entry.path));
    if (entry.orig_path) object.emplace("origPath", repo_path_to_json(*entry.orig_path));
    object.emplace("kind", status_entry_kind_json_name(entry.kind));
    object.emplace("index", change_kind_json_name(entry.index));
    object.emplace("worktree", change_kind_json_name(entry.worktree));
    if (entry.conflict) object.emplace("conflict", *entry.conflict);
    object.emplace("isSubmodule", entry.is_submodule);
    return json;
}

nlohmann::ordered_json status_report_to_json(const StatusReport& report) {
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    entries.get_ref<nlohmann::ordered_json::array_t&>().reserve(report.entries.size());
    for (const auto& e : report.entries) entries.push_back(status_entry_to_json(e));
    // Room for both keys first: growing an ordered object copies its members, entries included.
    nlohmann::ordered_json json(nlohmann::ordered_json::value_t::object);
    auto& object = json.get_ref<nlohmann::ordered_json::object_t&>();
    object.reserve(2);
    // Moved, so that the finished array is not copied a second time.
    object.emplace("entries", std::move(entries));
    if (report.upstream) {
        nlohmann::ordered_json up;
        up["name"] = report.upstream->name;
        // A missing count becomes null, which keeps "unknown" apart from 0.
        up["ahead"] = report.upstream->ahead ? nlohmann::ordered_json(*report.upstream->ahead) : nullptr;
        up["behind"] = report.upstream->behind ? nlohmann::ordered_json(*report.upstream->behind) : nullptr;
        object.emplace("upstream", std::move(up));
    } else {
        object.emplace("upstream", nullptr);
    }
    return json;
}

}  // namespace tsl
