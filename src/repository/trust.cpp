/*
 * Finds the programs that a repository's own settings, hooks and stopped operations would make git
 * run, and holds back work in a repository that is not trusted while settings or hooks are found.
 * list_repository_programs scans the configuration first, because the hook scan depends on its
 * result, then sorts and removes duplicates, and last adds the findings from stored plans.
 * require_trust turns that list into a yes or an error, leaving the plan findings out.
 * set_repository_trust records the user's decision in the database and then in the cached
 * repository.
 */
#include "repository/trust.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/app_state.hpp"
#include "git/exec.hpp"
#include "repository/git_files.hpp"
#include "core/storage.hpp"
#include "base/text.hpp"

namespace tsl {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPlanPurpose = "Continuing follows a plan stored in the repository";

bool equals_ignoring_case(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

struct ConfigEntry {
    std::string scope;
    std::string key;
    std::string value;
};

// `config --show-scope --null --list`: <scope> NUL <key> LF <value> NUL, repeated.
std::vector<ConfigEntry> parse_scoped_config(std::string_view bytes) {
    std::vector<std::string_view> fields;
    while (!bytes.empty()) {
        const auto nul = bytes.find('\0');
        // When no NUL is left, substr with npos takes the rest, so a last field without its
        // terminator still counts.
        fields.push_back(bytes.substr(0, nul));
        if (nul == std::string_view::npos) break;
        bytes.remove_prefix(nul + 1);
    }
    std::vector<ConfigEntry> entries;
    // Fields are read in pairs of scope and key with value; a lone scope at the end is dropped.
    for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
        const std::string_view key_value = fields[i + 1];
        // The first line feed ends the key, and later ones belong to the value. "core.bare", LF,
        // "false" gives the key core.bare and the value false. A key written without "=" has no
        // line feed and gets an empty value.
        const auto newline = key_value.find('\n');
        ConfigEntry entry{std::string(fields[i]), std::string(key_value.substr(0, newline)), std::string()};
        if (newline != std::string_view::npos) entry.value = std::string(key_value.substr(newline + 1));
        entries.push_back(std::move(entry));
    }
    return entries;
}

// The purpose of a configuration key (lower-cased) by the table of known program settings, or none.
std::optional<std::string_view> config_key_purpose(std::string_view key) {
    const auto first_dot = key.find('.');
    if (first_dot == std::string_view::npos) return std::nullopt;
    const std::string_view section = key.substr(0, first_dot);
    // The section ends at the first dot and the name starts after the last, because a subsection
    // between them may hold dots itself. "filter.my.tool.clean" gives "filter" and "clean", and
    // its three dots make it count as three_part.
    const std::string_view name = key.substr(key.rfind('.') + 1);
    const auto dots = std::count(key.begin(), key.end(), '.');
    const bool two_part = dots == 1;
    const bool three_part = dots > 1;
    auto is = [&](std::initializer_list<std::string_view> names) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };

    // These four sections are reported whatever the key's name; the tests further down look at the
    // name, too. Names are compared in lower case, so callers must pass a lower-cased key.
    if (section == "gpg") return "Signs commits and tags";
    if (section == "hook") return "Defines hooks that run during Git operations";
    if (section == "trailer") return "Generates commit message trailers";
    if (section == "protocol") return "Allows transports that can run commands on fetch and push";
    // The number of parts matters: "diff.external" is the global setting, while "command" and
    // "textconv" count under a named diff driver such as "diff.img.textconv".
    if (section == "diff" && ((two_part && is({"external"})) || (three_part && is({"command", "textconv"})))) {
        return "Produces diffs for some files";
    }
    if (section == "core" && two_part) {
        if (is({"askpass"})) return "Asks for passwords during fetch, pull and push";
        if (is({"gitproxy"})) return "Connects to remotes during fetch, pull and push";
        if (is({"sshcommand"})) return "Runs SSH for fetch, pull and push";
        if (is({"hookspath"})) return "Points Git at a folder of hook programs";
        if (is({"fsmonitor", "alternaterefscommand"})) return "Runs a helper program during Git operations";
    }
    if (section == "merge" && three_part && is({"driver"})) return "Merges files during pull and merge";
    if (section == "filter" && three_part && is({"clean", "smudge", "process"})) {
        return "Converts files when they are staged or checked out";
    }
    if (section == "remote" && three_part) {
        if (is({"vcs"})) return "Runs a remote helper program for fetch and push";
        if (is({"receivepack", "uploadpack"})) return "Runs on the remote side of fetch and push";
    }
    if (section == "submodule" && two_part && is({"recurse"})) {
        return "Makes Git run inside submodules, with their own hooks and settings";
    }
    if (section == "submodule" && three_part && is({"update"})) return "Can run a command when submodules update";
    // The helper may be set for all remotes or under a URL as subsection, so both shapes count.
    if (section == "credential" && (two_part || three_part) && is({"helper"})) {
        return "Supplies passwords during fetch, pull and push";
    }
    if (section == "uploadpack" && two_part && is({"packobjectshook"})) return "Runs when objects are sent to others";
    return std::nullopt;
}

bool is_transport_name(std::string_view text) {
    // all_of is true for empty text, so without this test a value starting with "::" would pass as
    // having a transport.
    if (text.empty()) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
               c == '.';
    });
}

// Whether the text makes git use a remote helper program: <transport>::<address>, or a URL whose
// scheme is not one git handles itself.
bool names_remote_helper(std::string_view text) {
    if (text.size() < 2) return false;
    // The part before the first "::" must look like a transport name. "abc::x" matches, while a
    // "::" inside a bracketed host address has "://[" before it and falls through to the scheme
    // test.
    if (const auto at = text.find("::"); at != std::string_view::npos && is_transport_name(text.substr(0, at))) {
        return true;
    }
    const auto at = text.find("://");
    if (at == std::string_view::npos) return false;
    const std::string_view scheme = text.substr(0, at);
    if (!is_transport_name(scheme)) return false;
    static constexpr std::array<std::string_view, 9> kBuiltIn{"git",  "ssh",   "ftp",     "ftps",   "file",
                                                               "http", "https", "git+ssh", "ssh+git"};
    // The scheme is lower-cased before the lookup, so "HTTPS" counts as built in. A scheme such as
    // "abc" is not in the list and means a helper.
    const std::string lower = ascii_lower(scheme);
    return std::find(kBuiltIn.begin(), kBuiltIn.end(), lower) == kBuiltIn.end();
}

// The text the remote-helper rule looks at for this entry, or none for keys it does not examine.
std::optional<std::string_view> remote_helper_text(const ConfigEntry& entry, std::string_view lower_key) {
    if (lower_key.starts_with("url.")) {
        for (std::string_view ending : {".insteadof", ".pushinsteadof"}) {
            // The length test keeps the prefix and the ending from sharing a dot. "url.insteadof"
            // has 13 characters, fewer than 4 + 10, and without the test the length computed below
            // would wrap around.
            if (lower_key.ends_with(ending) && lower_key.size() >= 4 + ending.size()) {
                // For these keys the URL is the subsection, not the value. It is cut from the
                // original key to keep its case, at positions found in the lower-cased one:
                // "url.abc::x.insteadof" has 20 characters, and 20 - 4 - 10 leaves the 6 of
                // "abc::x". The result is a view into entry.
                return std::string_view(entry.key).substr(4, entry.key.size() - 4 - ending.size());
            }
        }
    }
    // In these keys the value is, or can be, a URL: branch.<name>.remote and remote.pushDefault
    // take one in place of a remote's name.
    const bool by_value = (lower_key.starts_with("remote.") && (lower_key.ends_with(".url") || lower_key.ends_with(".pushurl"))) ||
                          lower_key == "remote.pushdefault" ||
                          (lower_key.starts_with("branch.") &&
                           (lower_key.ends_with(".remote") || lower_key.ends_with(".pushremote"))) ||
                          (lower_key.starts_with("submodule.") && lower_key.ends_with(".url"));
    if (by_value) return std::string_view(entry.value);
    return std::nullopt;
}

// What the hook scan needs from the configuration scan: the findings so far, and whether
// core.hooksPath is set in a scope that is not the repository's own.
struct ConfigScan {
    std::vector<RepositoryProgram> findings;
    bool hooks_path_set_outside = false;
};

Result<ConfigScan> scan_configuration(const Repository& repository) {
    auto output = TRY(run_git_checked(GitCommand::in(repository.root).args_from({"config", "--show-scope", "--null", "--list"})));
    ConfigScan scan;
    for (const auto& entry : parse_scoped_config(output.stdout_bytes)) {
        // Git reports the scope of each setting; "local" and "worktree" are the ones stored with
        // the repository. Settings from other scopes, such as the user's global file, are not
        // findings.
        const bool own = entry.scope == "local" || entry.scope == "worktree";
        if (!own) {
            // Remembered although it is no finding, since scan_hooks uses it to leave out a hooks
            // folder chosen outside the repository.
            if (equals_ignoring_case(entry.key, "core.hookspath")) scan.hooks_path_set_outside = true;
            continue;
        }
        const std::string lower = ascii_lower(entry.key);
        if (auto purpose = config_key_purpose(lower)) {
            scan.findings.push_back({"config", lossy_utf8(entry.key), std::string(*purpose)});
            // One finding per entry: a key the table knows is not tested for a remote helper as
            // well.
            continue;
        }
        auto text = remote_helper_text(entry, lower);
        // Here the key itself is harmless to git's choice of program and the URL decides, so a
        // remote with an ordinary https URL adds nothing.
        if (text && names_remote_helper(*text)) {
            scan.findings.push_back({"config", lossy_utf8(entry.key), "Uses a remote helper program for fetch and push"});
        }
    }
    return scan;
}

// Whether `path` is `folder` or lies below it, compared component by component.
bool lies_within(const fs::path& path, const fs::path& folder) {
    const fs::path p = path.lexically_normal(), f = folder.lexically_normal();
    auto pi = p.begin();
    for (auto fi = f.begin(); fi != f.end(); ++fi) {
        // Normalizing "/a/b/" leaves an empty last component, which would match nothing in
        // "/a/b/c". Skipping it makes both spellings of the folder equal.
        if (fi->empty()) continue;  // a trailing separator
        // Whole components are compared, so "/a/bc" does not lie within "/a/b", as a plain text
        // prefix test would claim. A path shorter than the folder is not within it either.
        if (pi == p.end() || *pi != *fi) return false;
        ++pi;
    }
    return true;
}

std::string_view hook_purpose(std::string_view name) {
    for (std::string_view n : {"pre-commit", "commit-msg", "post-commit", "prepare-commit-msg"}) {
        if (name == n) return "Runs when you commit";
    }
    if (name == "pre-push") return "Runs when you push";
    if (name == "post-merge") return "Runs after a pull or merge";
    if (name == "pre-rebase" || name == "post-rewrite") return "Runs during rebase and amend";
    if (name == "post-checkout") return "Runs when you switch branches";
    // Hooks without a wording of their own are still listed, with this general one.
    return "Runs during Git operations";
}

std::vector<RepositoryProgram> scan_hooks_folder(const fs::path& folder) {
    std::vector<RepositoryProgram> findings;
    DIR* dir = ::opendir(folder.c_str());
    // A folder that cannot be opened, as when there is no hooks folder, gives no findings and no
    // error.
    if (!dir) return findings;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        // Skips ".", ".." and hidden entries, and the ".sample" files that git init puts there and
        // git does not run.
        if (name.starts_with(".") || name.ends_with(".sample")) continue;
        struct stat st {};
        // stat follows links, so a link to an executable script counts as a hook, and a link with
        // no target is passed over.
        if (::stat((folder / std::string(name)).c_str(), &st) != 0) continue;
        // Git ignores a hook file that is not executable; here an execute bit for owner, group or
        // others is enough.
        if (!S_ISREG(st.st_mode) || (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) continue;
        // name points into the buffer of readdir, which the next call may overwrite, so the
        // finding takes copies.
        findings.push_back({"hook", lossy_utf8(name), std::string(hook_purpose(name))});
    }
    ::closedir(dir);
    return findings;
}

Result<std::vector<RepositoryProgram>> scan_hooks(const Repository& repository, const ConfigScan& config) {
    // Looks for core.hooksPath among the repository's own findings. This is why scan_configuration
    // has to run first.
    const bool own_hooks_path = std::any_of(config.findings.begin(), config.findings.end(), [](const RepositoryProgram& f) {
        return equals_ignoring_case(f.name, "core.hookspath");
    });
    // The setting is already a finding and stands for the whole folder, so its files are not
    // listed one by one.
    if (own_hooks_path) return std::vector<RepositoryProgram>{};
    // Git is asked for the folder because it takes core.hooksPath and linked worktrees into
    // account; the absolute form is needed for the comparison below.
    auto output = TRY(run_git_checked(
        GitCommand::in(repository.root).args_from({"rev-parse", "--path-format=absolute", "--git-path", "hooks"})));
    const fs::path folder = output_text(output.stdout_bytes);
    // The common directory is tested as well, since a linked worktree takes its hooks from there
    // and it may lie outside the worktree's root and git_dir.
    const bool inside = lies_within(folder, repository.root) || lies_within(folder, repository.git_dir) ||
                        lies_within(folder, repository.common_dir);
    // Both conditions are needed: a folder set from outside that points into the repository is
    // still scanned, because its programs come with the repository.
    if (!inside && config.hooks_path_set_outside) return std::vector<RepositoryProgram>{};
    return scan_hooks_folder(folder);
}

// The code points of valid UTF-8 text.
std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t length = 1;
        // Text that cannot be decoded at this position becomes U+FFFD, so the result has an
        // element for it and nothing vanishes silently.
        out.push_back(decode_utf8_at(text, pos, length).value_or(U'\uFFFD'));
        pos += length;
    }
    return out;
}

std::string encode_utf8(char32_t c) {
    std::string out;
    // The limits are those of UTF-8: up to 7 bits take one byte, 11 two, 16 three, and the rest
    // four. Each byte after the first carries 6 bits. U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, which
    // are the bytes C3 A9.
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    return out;
}

// The text without Unicode white space at its start.
std::string_view trim_start(std::string_view text) {
    const std::string_view trimmed = trim_unicode_whitespace(text);
    // Returns before the subtraction below, which holds only when trimmed points into text.
    if (trimmed.empty()) return trimmed;
    return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

// The first word of the text (which starts with no white space) and what follows it.
std::pair<std::string_view, std::string_view> first_word(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t length = 1;
        auto c = decode_utf8_at(text, pos, length);
        // The white space stays at the front of the second part, so the caller trims it. Decoding
        // whole code points lets wider spaces than ASCII end the word.
        if (c && is_unicode_whitespace(*c)) return {text.substr(0, pos), text.substr(pos)};
        pos += length;
    }
    return {text, {}};
}

void scan_plan_exec_lines(const fs::path& git_dir, std::string_view plan, std::vector<RepositoryProgram>& findings) {
    auto text = git_path_text(git_dir, plan);
    // A plan that gives no text adds nothing, so the caller need not know which operation has
    // stopped.
    if (!text) return;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto newline = rest.find('\n');
        std::string_view line = rest.substr(0, newline);
        // Moves past the line before it is examined, so that the continue below cannot repeat it.
        // A last line without a line feed uses up the rest.
        rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const auto [word, command] = first_word(trim_start(line));
        // "x" is git's short form of "exec" in a plan. Both are listed as "exec", so "x make test"
        // is shown as "exec make test".
        if (word != "exec" && word != "x") continue;
        findings.push_back({"rebase", "exec " + std::string(trim_unicode_whitespace(command)), "A command the plan runs"});
    }
}

void scan_plan_strategies(const fs::path& git_dir, std::vector<RepositoryProgram>& findings) {
    std::vector<std::string> candidates;
    // The two sources are a file whose whole content is the strategy, and an options file in
    // configuration form with a line such as "strategy = ours".
    if (auto strategy = git_path_text(git_dir, "rebase-merge/strategy")) candidates.push_back(*strategy);
    if (auto opts = git_path_text(git_dir, "sequencer/opts")) {
        std::string_view rest = *opts;
        while (!rest.empty()) {
            const auto newline = rest.find('\n');
            const std::string_view line = rest.substr(0, newline);
            rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
            const auto equals = line.find('=');
            if (equals == std::string_view::npos) continue;
            // The whole key has to match, so a "strategy-option" line is not taken for a strategy.
            if (!equals_ignoring_case(trim_unicode_whitespace(line.substr(0, equals)), "strategy")) continue;
            // Copied as a string because line is a view into opts, which is gone when the
            // candidates are checked.
            candidates.emplace_back(line.substr(equals + 1));
        }
    }
    static constexpr std::array<std::string_view, 6> kBuiltIn{"ort", "ours", "resolve", "octopus", "subtree", "recursive"};
    for (const auto& candidate : candidates) {
        const std::string_view name = trim_unicode_whitespace(candidate);
        // Git has these strategies built in; for another name it looks for a program called
        // git-merge- plus that name. The comparison heeds case, so "Ours" is listed although
        // "ours" is not.
        if (name.empty() || std::find(kBuiltIn.begin(), kBuiltIn.end(), name) != kBuiltIn.end()) continue;
        findings.push_back({"rebase", "merge strategy " + std::string(name), "Runs the program git-merge-<strategy>"});
    }
}

std::vector<RepositoryProgram> scan_plans(const fs::path& git_dir) {
    std::vector<RepositoryProgram> findings;
    // Directories whose mere presence means that a stopped operation can be continued, each with
    // the wording shown for it.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kPlans{{
        {"rebase-merge", "the interrupted rebase's plan"},
        {"rebase-apply", "the interrupted rebase or patch series"},
        {"sequencer", "the interrupted cherry-pick or revert's plan"},
    }};
    for (const auto& [entry, name] : kPlans) {
        struct stat st {};
        // lstat does not follow links, so even a link with no target is reported.
        if (::lstat((git_dir / entry).c_str(), &st) == 0) {
            findings.push_back({"rebase", std::string(name), std::string(kPlanPurpose)});
        }
    }
    // These details come on top of the general finding above, so one stopped rebase can give
    // several entries. A plan that is not there adds none.
    scan_plan_exec_lines(git_dir, "rebase-merge/git-rebase-todo", findings);
    scan_plan_exec_lines(git_dir, "sequencer/todo", findings);
    scan_plan_strategies(git_dir, findings);
    return findings;
}

bool is_invisible(char32_t c) {
    // Covers control characters, the soft hyphen, zero-width characters, direction marks and tag
    // characters. Line feed is among them, so an escaped name stays on one line in the error
    // detail.
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x61C || c == 0x180E || c == 0xFEFF ||
           (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) ||
           (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0xE0000 && c <= 0xE007F);
}

}  // namespace

std::string escape_invisible_chars(char32_t c) {
    if (is_invisible(c)) return fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    return encode_utf8(c);
}

std::string escape_invisible_text(std::string_view text) {
    std::string out;
    // Invalid bytes are replaced first because code_points expects valid UTF-8.
    for (char32_t c : code_points(lossy_utf8(text))) out += escape_invisible_chars(c);
    return out;
}

Result<std::vector<RepositoryProgram>> list_repository_programs(const Repository& repository) {
    ConfigScan config = TRY(scan_configuration(repository));
    std::vector<RepositoryProgram> findings = config.findings;
    auto hooks = TRY(scan_hooks(repository, config));
    findings.insert(findings.end(), hooks.begin(), hooks.end());

    // unique removes neighbours alone, so equal pairs must be brought together by sorting. The
    // order also stops the list from depending on how readdir returns the files.
    std::sort(findings.begin(), findings.end(), [](const RepositoryProgram& a, const RepositoryProgram& b) {
        return std::tie(a.source, a.name) < std::tie(b.source, b.name);
    });
    // The purpose is left out of the comparison: a key set twice, say in the local and the
    // worktree scope, is listed once.
    findings.erase(std::unique(findings.begin(), findings.end(),
                               [](const RepositoryProgram& a, const RepositoryProgram& b) {
                                   return a.source == b.source && a.name == b.name;
                               }),
                   findings.end());

    // Added after sorting and duplicate removal, so commands keep the order of the plan and a
    // command that runs twice is listed twice.
    auto plans = scan_plans(repository.git_dir);
    findings.insert(findings.end(), plans.begin(), plans.end());
    // Done last, so that the scans and the sorting work on the unescaped names.
    for (auto& finding : findings) finding.name = escape_invisible_text(finding.name);
    return findings;
}

AppError trust_required_error(const std::vector<RepositoryProgram>& findings) {
    std::string detail;
    for (const auto& f : findings) {
        if (!detail.empty()) detail += '\n';
        detail += fmt::format("{} {} \u2014 {}", f.source, f.name, f.purpose);
    }
    return with_detail(make_error(ErrorKind::TrustRequired, "This repository defines its own programs that Git would run.",
                                  {"Trust the repository if you know where it came from. Nothing was changed."}),
                       detail);
}

Result<void> require_trust(const Repository& repository) {
    // A trusted repository is let through before any scan, so it costs no git run.
    if (repository.trusted) return {};
    auto findings = TRY(list_repository_programs(repository));
    // A stored plan alone does not lead to a refusal here, though list_repository_programs still
    // reports it. The source is the mark, and scan_plans gives "rebase" to cherry-pick and revert
    // plans too.
    std::erase_if(findings, [](const RepositoryProgram& f) { return f.source == "rebase"; });
    if (findings.empty()) return {};
    return fail(trust_required_error(findings));
}

Result<void> set_repository_trust(AppState& state, std::string_view repository_id, bool trusted) {
    int changed = 0;
    {
        auto database = state.database.lock();
        // The numbered placeholders follow the order of the values: ?1 is the id and ?2 the flag,
        // stored as 1 or 0.
        changed = TRY(database->execute("UPDATE repositories SET trusted = ?2 WHERE id = ?1",
                                        {std::string(repository_id), std::int64_t{trusted ? 1 : 0}}));
    }
    // No row changed means that the id is not in the table; the cache is left as it was.
    if (changed == 0) return fail(ErrorKind::RepositoryNotFound, "Unknown repository.");
    auto cache = state.repositories.lock();
    // The cached copy is changed after the database write has succeeded, so a failed write leaves
    // both as they were. A repository that is not cached needs nothing here.
    if (auto it = cache->find(std::string(repository_id)); it != cache->end()) it->second.trusted = trusted;
    return {};
}

nlohmann::ordered_json repository_program_to_json(const RepositoryProgram& program) {
    nlohmann::ordered_json json;
    json["source"] = program.source;
    json["name"] = program.name;
    json["purpose"] = program.purpose;
    return json;
}

}  // namespace tsl
