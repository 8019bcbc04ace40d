// Repository trust: the programs a repository's own files would make git run (configuration
// settings, executable hooks, the plan of an interrupted rebase, cherry-pick or revert), the gate
// every mutating operation passes (require_trust), and the user's stored decision.
// Scan with list_repository_programs; gate with require_trust after taking the repository's
// operation lock; store the decision with set_repository_trust.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "core/repository.hpp"

namespace tsl {

struct AppState;

struct RepositoryProgram {
    std::string source;   // "config", "hook" or "rebase"
    std::string name;     // the key, the hook's file name or the plan entry, invisible characters escaped
    std::string purpose;  // a fixed sentence
    bool operator==(const RepositoryProgram&) const = default;
};

// Every finding: configuration and hooks sorted by source and name, then the plans in the order
// found. Runs `git config` and `git rev-parse` in the root; their failure fails the scan.
Result<std::vector<RepositoryProgram>> list_repository_programs(const Repository& repository);

// Goes on for a trusted repository (no git run) or one whose only findings are plans; otherwise
// TrustRequired "This repository defines its own programs that Git would run." listing them in detail.
Result<void> require_trust(const Repository& repository);

// The TrustRequired refusal for these findings (the same one continuing a stopped operation gives).
AppError trust_required_error(const std::vector<RepositoryProgram>& findings);

// The display text of one character: control, format and other invisible characters become
// "\u{hex}", everything else stays itself.
std::string escape_invisible_chars(char32_t c);
// The text with every character passed through escape_invisible_chars (invalid UTF-8 replaced first).
std::string escape_invisible_text(std::string_view text);

// Stores the decision in the database and in the repository cache. RepositoryNotFound "Unknown
// repository." when no row has the id.
Result<void> set_repository_trust(AppState& state, std::string_view repository_id, bool trusted);

// {"source", "name", "purpose"}
nlohmann::ordered_json repository_program_to_json(const RepositoryProgram& program);

}  // namespace tsl
