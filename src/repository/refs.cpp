/*
 * Reads refs, stashes and worktrees through git and turns them into values and JSON.
 * read_ref_listing runs its queries one after another, fingerprints the raw output of the first
 * three as the revision and then parses; list_ref_tips uses the same ref parser to collect
 * distinct commits. The parser depends on kRefFormat giving eight NUL-separated fields per line in
 * the order it reads them. A listing has two JSON forms, a value and directly written text, whose
 * keys must be kept alike.
 */
#include "repository/refs.hpp"

#include <algorithm>
#include <array>

#include "git/exec.hpp"
#include "base/json_writer.hpp"
#include "repository/digest.hpp"
#include "base/text.hpp"

namespace tsl {

namespace {

// Yields at least one piece, and a closing separator adds an empty last one: "a,b," split at ','
// gives "a", "b" and "". The pieces are views, so the text must outlive them.
std::vector<std::string_view> split_all(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    for (;;) {
        const auto at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
    return pieces;
}

std::vector<std::string_view> split_at(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> pieces;
    for (;;) {
        const auto at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + separator.size());
    }
    return pieces;
}

// A count that does not parse or exceeds 32 bits becomes 0, so an odd tracking field cannot fail
// the listing.
std::uint32_t count_or_zero(std::string_view text) {
    auto value = parse_decimal(text);
    if (!value || *value > UINT32_MAX) return 0;
    return static_cast<std::uint32_t>(*value);
}

// A signed 64-bit decimal with an optional leading sign; none when it does not parse.
std::optional<std::int64_t> parse_signed(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    auto magnitude = parse_decimal(text);
    if (!magnitude) return std::nullopt;
    if (negative) {
        // The negative side reaches one further than the positive: a magnitude of
        // 9223372036854775808 is accepted, and the unsigned subtraction followed by the cast gives
        // INT64_MIN.
        if (*magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return std::nullopt;
        return static_cast<std::int64_t>(0 - *magnitude);
    }
    if (*magnitude > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(*magnitude);
}

// The short name is what follows the namespace: "refs/remotes/origin/main" becomes the remote
// branch "origin/main". Names outside the three namespaces are Other and lose just "refs/", so
// "refs/stash" becomes "stash".
void classify_name(RefEntry& entry) {
    static constexpr std::array<std::pair<std::string_view, RefKind>, 3> kNamespaces{{
        {"refs/heads/", RefKind::LocalBranch},
        {"refs/remotes/", RefKind::RemoteBranch},
        {"refs/tags/", RefKind::Tag},
    }};
    for (const auto& [prefix, kind] : kNamespaces) {
        if (entry.name.starts_with(prefix)) {
            entry.kind = kind;
            entry.short_name = entry.name.substr(prefix.size());
            return;
        }
    }
    entry.kind = RefKind::Other;
    entry.short_name = entry.name.starts_with("refs/") ? entry.name.substr(5) : entry.name;
}

// Needs entry.upstream to be set already. With an upstream, "ahead 2, behind 1" gives 2 and 1, and
// an empty field gives 0 and 0, meaning level with it. Without an upstream, or when it is gone,
// both counts are left untouched, so the JSON can tell "no counts" from "zero".
void read_tracking(RefEntry& entry, std::string_view track) {
    if (track == "gone") {
        entry.upstream_gone = true;
        return;
    }
    if (!entry.upstream) return;
    entry.ahead = 0;
    entry.behind = 0;
    for (auto part : split_at(track, ", ")) {
        // Too short to hold a count; this also skips the single empty piece that an empty field
        // splits into.
        if (part.size() <= 5) continue;
        if (part.starts_with("ahead ")) entry.ahead = count_or_zero(part.substr(6));
        else if (part.starts_with("behind ")) entry.behind = count_or_zero(part.substr(7));
    }
}

std::optional<std::string> non_empty(std::string_view field) {
    if (field.empty()) return std::nullopt;
    return std::string(field);
}

// With no patterns, for-each-ref lists all refs.
Result<GitOutput> run_for_each_ref(const std::filesystem::path& folder, std::initializer_list<std::string_view> patterns) {
    auto command = GitCommand::in(folder).arg("for-each-ref").arg("--format=" + std::string(kRefFormat));
    for (auto p : patterns) command.arg(std::string(p));
    return run_git_checked(std::move(command));
}

// Exit status 1 is accepted because rev-parse uses it, without a message, for a revision that does
// not resolve, such as HEAD before the first commit. Callers that need the id must check the
// status.
Result<GitOutput> run_head_commit(const std::filesystem::path& folder, std::string_view revision) {
    return run_git_checked(
        GitCommand::in(folder).args_from({"rev-parse", "--verify", "--quiet"}).arg(std::string(revision)).ok_codes({0, 1}));
}

}  // namespace

std::string_view ref_kind_json_name(RefKind kind) {
    switch (kind) {
        case RefKind::LocalBranch: return "localBranch";
        case RefKind::RemoteBranch: return "remoteBranch";
        case RefKind::Tag: return "tag";
        // Other leaves the switch to share the final return; without a default case, a compiler
        // can warn when a new kind is not handled.
        case RefKind::Other: break;
    }
    return "other";
}

std::vector<RefEntry> parse_ref_lines(std::string_view bytes) {
    std::string decoded;
    std::string_view text = bytes;
    // Decoding copies the text, so it is done only for invalid UTF-8. The copy is declared outside
    // this block because the views taken below point into it.
    if (!is_valid_utf8(bytes)) {
        decoded = lossy_utf8(bytes);
        text = decoded;
    }
    std::vector<RefEntry> entries;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        std::array<std::string_view, 8> fields;
        std::size_t count = 0;
        for (;;) {
            const auto nul = line.find('\0');
            // Reached with a full array only when a NUL followed the eighth field; the count of
            // nine then makes the check below drop the line, and nothing is written past the
            // array.
            if (count == fields.size()) {
                ++count;  // a ninth field
                break;
            }
            fields[count++] = line.substr(0, nul);
            if (nul == std::string_view::npos) break;
            line.remove_prefix(nul + 1);
        }
        if (count != 8) continue;

        RefEntry entry;
        entry.name = std::string(fields[0]);
        classify_name(entry);
        entry.object_id = std::string(fields[1]);
        // target_id is set only when the ref leads to a commit, directly or through an annotated
        // tag's peeled id. A ref to a tree or blob keeps its object_id but has no target, and
        // list_ref_tips passes over it.
        if (fields[2] == "commit") {
            entry.target_id = entry.object_id;
        } else if (fields[2] == "tag") {
            entry.is_annotated_tag = true;
            if (fields[4] == "commit") entry.target_id = std::string(fields[3]);
        }
        entry.symref_target = non_empty(fields[5]);
        entry.upstream = non_empty(fields[6]);
        // Must follow the upstream assignment, which decides whether counts are recorded.
        read_tracking(entry, fields[7]);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<StashEntry> parse_stash_log(std::string_view bytes) {
    const auto pieces = split_all(bytes, '\0');
    std::vector<StashEntry> stashes;
    // Three pieces make one stash. The NUL after the last record leaves an extra empty piece,
    // which this bound ignores: one stash gives four pieces, and a second round would need six.
    for (std::size_t i = 0; i + 3 <= pieces.size(); i += 3) {
        StashEntry entry;
        // The position in the reflog output, newest first, is the n of stash@{n}.
        entry.index = i / 3;
        // The trimmed view points into a temporary string that lives until the end of this
        // statement, so it is copied here.
        entry.commit_id = std::string(trim_unicode_whitespace(lossy_utf8(pieces[i])));
        entry.message = lossy_utf8(pieces[i + 1]);
        entry.time = parse_signed(trim_unicode_whitespace(lossy_utf8(pieces[i + 2]))).value_or(0);
        stashes.push_back(std::move(entry));
    }
    return stashes;
}

Result<RefListing> read_ref_listing(const std::filesystem::path& folder, std::uint32_t git_major,
                                    std::uint32_t git_minor) {
    auto refs_output = TRY(run_for_each_ref(folder, {}));
    // Status 1 means a detached HEAD and is no failure. The output is then empty, which still
    // changes the revision when HEAD is detached without moving to another commit.
    auto symbolic =
        TRY(run_git_checked(GitCommand::in(folder).args_from({"symbolic-ref", "--quiet", "HEAD"}).ok_codes({0, 1})));
    auto head = TRY(run_head_commit(folder, "HEAD"));

    RefListing listing;
    // Hashes the raw outputs before filtering, so a change to a ref under kOwnRefPrefix also gives
    // a new revision. The worktree list is not part of the hash.
    listing.revision = fnv1a_hex({refs_output.stdout_bytes, symbolic.stdout_bytes, head.stdout_bytes});
    listing.refs = parse_ref_lines(refs_output.stdout_bytes);
    std::erase_if(listing.refs, [](const RefEntry& e) { return e.name.starts_with(kOwnRefPrefix); });

    const bool has_stash =
        std::any_of(listing.refs.begin(), listing.refs.end(), [](const RefEntry& e) { return e.name == "refs/stash"; });
    // Without refs/stash, git log would fail on the unknown revision and TRY would fail the whole
    // listing with it.
    if (has_stash) {
        auto log = TRY(run_git_checked(
            GitCommand::in(folder).args_from({"log", "-g", "-z", "--format=%H%x00%gs%x00%ct", "refs/stash", "--"})));
        listing.stashes = parse_stash_log(log.stdout_bytes);
    }
    listing.worktrees = TRY(list_worktrees(folder, git_major, git_minor));
    return listing;
}

Result<std::vector<std::string>> list_ref_tips(const std::filesystem::path& folder) {
    auto refs_output = TRY(run_for_each_ref(folder, {"refs/heads", "refs/remotes", "refs/tags"}));
    // The "^{commit}" suffix makes git peel HEAD to a commit, or report status 1 when there is
    // none.
    auto head = TRY(run_head_commit(folder, "HEAD^{commit}"));

    std::vector<std::string> tips;
    if (head.status == 0) tips.push_back(output_text(head.stdout_bytes));
    for (auto& entry : parse_ref_lines(refs_output.stdout_bytes)) {
        if (!entry.target_id) continue;
        // Keeps the first occurrence, so HEAD stays in front and branches sharing a commit add it
        // once. The search is linear in the tips found so far.
        if (std::find(tips.begin(), tips.end(), *entry.target_id) != tips.end()) continue;
        tips.push_back(std::move(*entry.target_id));
    }
    return tips;
}

nlohmann::ordered_json ref_entry_to_json(const RefEntry& entry) {
    // Listings of tens of thousands of refs: the object is filled in place, keys in their order.
    nlohmann::ordered_json json(nlohmann::ordered_json::value_t::object);
    auto& object = json.get_ref<nlohmann::ordered_json::object_t&>();
    // Eleven is the number of keys when all the optional ones are present, so the object does not
    // grow while it is filled.
    object.reserve(11);
    object.emplace("name", entry.name);
    object.emplace("shortName", entry.short_name);
    object.emplace("kind", ref_kind_json_name(entry.kind));
    object.emplace("objectId", entry.object_id);
    // targetId is written as null when absent, unlike the optional members below, which are left
    // out entirely.
    object.emplace("targetId", entry.target_id ? nlohmann::ordered_json(*entry.target_id) : nlohmann::ordered_json(nullptr));
    object.emplace("isAnnotatedTag", entry.is_annotated_tag);
    if (entry.symref_target) object.emplace("symrefTarget", *entry.symref_target);
    if (entry.upstream) object.emplace("upstream", *entry.upstream);
    if (entry.ahead) object.emplace("ahead", *entry.ahead);
    if (entry.behind) object.emplace("behind", *entry.behind);
    object.emplace("upstreamGone", entry.upstream_gone);
    return json;
}

nlohmann::ordered_json stash_entry_to_json(const StashEntry& entry) {
    nlohmann::ordered_json json;
    json["index"] = entry.index;
    json["commitId"] = entry.commit_id;
    json["message"] = entry.message;
    json["time"] = entry.time;
    return json;
}

nlohmann::ordered_json ref_listing_to_json(const RefListing& listing) {
    nlohmann::ordered_json refs = nlohmann::ordered_json::array();
    // Reserved up front so that the array does not reallocate its elements while a long listing is
    // added.
    refs.get_ref<nlohmann::ordered_json::array_t&>().reserve(listing.refs.size());
    for (const auto& r : listing.refs) refs.push_back(ref_entry_to_json(r));
    nlohmann::ordered_json stashes = nlohmann::ordered_json::array();
    for (const auto& s : listing.stashes) stashes.push_back(stash_entry_to_json(s));
    nlohmann::ordered_json worktrees = nlohmann::ordered_json::array();
    for (const auto& w : listing.worktrees) worktrees.push_back(worktree_to_json(w));
    // Room for every key first: growing an ordered object copies its members (the pair's const key
    // makes its move throwing), which for the refs array would be a deep copy.
    nlohmann::ordered_json json(nlohmann::ordered_json::value_t::object);
    auto& object = json.get_ref<nlohmann::ordered_json::object_t&>();
    object.reserve(4);
    object.emplace("refs", std::move(refs));
    object.emplace("stashes", std::move(stashes));
    object.emplace("worktrees", std::move(worktrees));
    object.emplace("revision", listing.revision);
    return json;
}

namespace {

// Writes the same keys in the same order as ref_entry_to_json, with null for a missing targetId
// and no key for other absent members. A change to one function has to be made in the other.
void write_ref_entry(JsonWriter& w, const RefEntry& entry) {
    w.begin_object();
    w.key("name");
    w.string(entry.name);
    w.key("shortName");
    w.string(entry.short_name);
    w.key("kind");
    w.string(ref_kind_json_name(entry.kind));
    w.key("objectId");
    w.string(entry.object_id);
    w.key("targetId");
    if (entry.target_id) w.string(*entry.target_id);
    else w.null();
    w.key("isAnnotatedTag");
    w.boolean(entry.is_annotated_tag);
    if (entry.symref_target) {
        w.key("symrefTarget");
        w.string(*entry.symref_target);
    }
    if (entry.upstream) {
        w.key("upstream");
        w.string(*entry.upstream);
    }
    if (entry.ahead) {
        w.key("ahead");
        w.number(*entry.ahead);
    }
    if (entry.behind) {
        w.key("behind");
        w.number(*entry.behind);
    }
    w.key("upstreamGone");
    w.boolean(entry.upstream_gone);
    w.end_object();
}

}  // namespace

// The text counterpart of ref_listing_to_json, with the same four keys in the same order. Refs are
// streamed into the writer because they can be numerous, which avoids a JSON object for each.
std::string ref_listing_json_text(const RefListing& listing) {
    JsonWriter w;
    // A size estimate of 256 bytes per ref plus 1024 for the rest: 1000 refs ask for 257024 bytes.
    w.reserve(256 * listing.refs.size() + 1024);
    w.begin_object();
    w.key("refs");
    w.begin_array();
    for (const auto& r : listing.refs) write_ref_entry(w, r);
    w.end_array();
    // The few stashes and worktrees are built as values, as the rest of the system builds them.
    w.key("stashes");
    w.begin_array();
    for (const auto& s : listing.stashes) w.value(stash_entry_to_json(s));
    w.end_array();
    w.key("worktrees");
    w.begin_array();
    for (const auto& wt : listing.worktrees) w.value(worktree_to_json(wt));
    w.end_array();
    w.key("revision");
    w.string(listing.revision);
    w.end_object();
    return w.take();
}

}  // namespace tsl
