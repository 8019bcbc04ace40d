#include "preview/merge_builder.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/text.hpp"
#include "git/exec.hpp"
#include "preview/builder.hpp"
#include "preview/queries.hpp"
#include "preview/sandbox.hpp"
#include "preview/simulate.hpp"
#include "repository/config_list.hpp"
#include "repository/object_id.hpp"
#include "repository/ref_peek.hpp"

namespace tsl {
namespace {

constexpr std::size_t kMergeContext = 25;
constexpr std::size_t kNothingToMergeGraph = 5;

struct MergeIds {
    std::string target, source;
    bool operator==(const MergeIds&) const = default;
};

// The commits the two names stand for as the ref files tell, when both can be told that way.
std::optional<MergeIds> peek_merge_ids(const Repository& repository, const MergeOperation& operation) {
    auto target = peek_ref(repository, "refs/heads/" + operation.target);
    std::optional<std::string> source;
    if (is_full_object_id(operation.source)) {
        source = ascii_lower(operation.source);
    } else {
        source = peek_ref(repository, operation.source);
    }
    if (!target || !source) return std::nullopt;
    return MergeIds{std::move(*target), std::move(*source)};
}

Result<std::vector<std::string>> merge_bases(const Repository& repository, const MergeIds& ids) {
    if (ids.target == ids.source) return std::vector<std::string>{ids.target};
    GitCommand command = GitCommand::in(repository.root).args_from({"merge-base", "--all"}).ok_codes({0, 1});
    command.arg(ids.target);
    command.arg(ids.source);
    auto output = TRY(run_git_checked(std::move(command)));
    std::vector<std::string> bases;
    if (output.status != 0) return bases;
    std::size_t start = 0;
    const std::string text = output_text(output.stdout_bytes);
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) bases.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return bases;
}

// The diff-tree --stdin answer: its "<tree> <tree>" header line goes.
std::string_view without_tree_pair_line(std::string_view output, std::string_view pair) {
    if (output.starts_with(pair) && output.size() > pair.size() && output[pair.size()] == '\n')
        output.remove_prefix(pair.size() + 1);
    return output;
}

// What the preview needs of the two commits' trees, from one object lookup.
struct CommitFacts {
    std::string target_tree, source_tree;
    TreeFiles target_files;
};

using ObjectAnswers = Result<std::vector<std::optional<ObjectInfo>>>;

// The lookup names of CommitFacts, in the order commit_facts reads them.
std::vector<std::string> fact_names(const MergeIds& ids) {
    std::vector<std::string> names{ids.target + "^{tree}", ids.source + "^{tree}"};
    auto files = tree_file_names(ids.target);
    names.insert(names.end(), files.begin(), files.end());
    return names;
}

Result<CommitFacts> commit_facts(const Repository& repository, const ObjectAnswers& answers, std::size_t first) {
    const auto& infos = TRY(answers);
    if (infos.size() < first + 2) return fail(ErrorKind::Internal, "An object lookup answer is missing.");
    if (!infos[first] || !infos[first + 1]) return fail(missing_commit_error());
    return CommitFacts{infos[first]->id, infos[first + 1]->id, TRY(tree_files_from(repository.root, infos, first + 2))};
}

// Every read of a merge preview that depends on the two commits, started at once: the merge and
// the diff waiting for it first, as they take longest. With one merge base, `target ^source` and
// `source ^target` are exactly the commits on each side since it; with several, the caller lists
// the sides again against the one git names first. `looked_up`: a lookup that already asked for
// fact_names(ids) from position `first` on; without one the reads make their own.
class MergeReads {
public:
    MergeReads(const Repository& repository, MergeIds ids, const PreviewSandbox* sandbox, bool simulate,
               bool no_fast_forward, const SharedConcurrent<ObjectAnswers>* looked_up, std::size_t first)
        : ids(std::move(ids)),
          bases([this, &repository] { return merge_bases(repository, this->ids); }),
          facts([this, &repository, looked_up, first]() -> Result<CommitFacts> {
              if (looked_up) return commit_facts(repository, looked_up->get(), first);
              return commit_facts(repository, object_infos(repository.root, fact_names(this->ids)), 0);
          }) {
        if (sandbox && simulate) {
            merged.emplace([this, sandbox] {
                return simulate_merge(*sandbox, std::nullopt, this->ids.target, this->ids.source, this->ids.target);
            });
        }
        if (sandbox) {
            // Started now so that git is up and waiting when the result tree is known.
            changed.emplace([this, sandbox, no_fast_forward]() -> Result<GitOutput> {
                GitCommand command = TRY(changed_files_command(*sandbox));
                command.arg("--stdin");
                command.stdin_later = [this, no_fast_forward]() -> std::optional<std::string> {
                    auto pair = tree_pair(no_fast_forward);
                    if (!pair) return std::nullopt;
                    return *pair + "\n";
                };
                return run_git_checked(std::move(command));
            });
        }
        base_record.emplace([this, &repository]() -> Result<ProposedCommit> {
            GitCommand command = commit_list_command(repository.root, {"--no-walk", "--stdin"}, 1);
            command.stdin_later = [this]() -> std::optional<std::string> {
                const auto& found = bases.get();
                if (!found || found->empty()) return std::nullopt;
                return found->front() + "\n";
            };
            auto output = TRY(run_git_checked(std::move(command)));
            auto list = parse_commit_records(output.stdout_bytes, 1);
            if (list.commits.empty()) return fail(missing_commit_error());
            return std::move(list.commits.front());
        });
        ours.emplace([this, &repository] {
            return read_commit_list(repository.root, {this->ids.target, "^" + this->ids.source}, kMergeContext);
        });
        theirs.emplace([this, &repository] {
            return read_commit_list(repository.root, {this->ids.source, "^" + this->ids.target}, kMergeContext);
        });
    }
    // "<target tree> <result tree>" for the diff: the source's tree for a fast-forward, else the
    // merged tree; nullopt when a read it needs failed or there is no merge to show.
    std::optional<std::string> tree_pair(bool no_fast_forward) const {
        const auto& found = facts.get();
        if (!found) return std::nullopt;
        const auto& base_list = bases.get();
        if (!base_list || base_list->empty()) return std::nullopt;
        if (base_list->front() == ids.target && !no_fast_forward) return found->target_tree + " " + found->source_tree;
        if (!merged || !merged->get()) return std::nullopt;
        return found->target_tree + " " + merged->get()->tree;
    }

    // Declared before the reads that wait for them, so they are destroyed after them.
    const MergeIds ids;
    SharedConcurrent<Result<std::vector<std::string>>> bases;
    SharedConcurrent<Result<CommitFacts>> facts;
    std::optional<SharedConcurrent<Result<MergeSimulation>>> merged;
    std::optional<Concurrent<Result<GitOutput>>> changed;
    std::optional<Concurrent<Result<ProposedCommit>>> base_record;
    std::optional<Concurrent<Result<PreviewCommitList>>> ours;
    std::optional<Concurrent<Result<PreviewCommitList>>> theirs;
};

// The changed files of a finished diff read into the preview, the result tree last.
Result<void> take_changed_files(Preview& preview, MergeReads& reads, std::string_view pair, std::string result_tree) {
    auto output = TRY(reads.changed->get());
    set_changed_files(preview, without_tree_pair_line(output.stdout_bytes, pair), std::move(result_tree));
    return {};
}

}  // namespace

Result<void> build_merge_preview(Preview& preview, const Repository& repository, const SnapshotRead& snapshot,
                                 const MergeOperation& operation, const GitVersion& version) {
    const auto& root = repository.root;
    const bool simulate = git_can_simulate_merges(version);
    PreconditionReads precondition_reads(repository, version);
    // The settings the spare was made for stand in for the configuration until it is read. A
    // failed snapshot is reported by the caller before anything else.
    std::optional<SandboxSettings> settings = spare_settings(repository);
    if (!settings) {
        if (!snapshot.get()) return {};
        settings = sandbox_settings_from_list(GitConfigList(snapshot.get()->config_list));
    }
    auto sandbox = take_preview_sandbox(repository, *settings);
    const PreviewSandbox* sandbox_used = sandbox ? &*sandbox : nullptr;

    // One lookup: the two names as git resolves them and, for the commits the ref files name, the
    // facts of their trees, which hold when git agrees.
    const auto target_name = branch_lookup_name(operation.target);
    const auto source_name = revision_lookup_name(operation.source);
    const auto peeked = peek_merge_ids(repository, operation);
    std::vector<std::string> names;
    if (target_name) names.push_back(*target_name);
    if (source_name) names.push_back(*source_name);
    const std::size_t facts_from = names.size();
    if (peeked) {
        auto more = fact_names(*peeked);
        names.insert(names.end(), more.begin(), more.end());
    }
    SharedConcurrent<ObjectAnswers> looked_up([&] { return object_infos(root, names); });
    std::unique_ptr<MergeReads> reads;
    if (peeked) {
        reads = std::make_unique<MergeReads>(repository, *peeked, sandbox_used, simulate, operation.no_fast_forward,
                                             &looked_up, facts_from);
    }

    auto known = [&](bool asked, std::size_t index) -> KnownCommit {
        const auto& answers = looked_up.get();
        if (!asked || !answers || index >= answers->size()) return std::nullopt;
        const auto& info = (*answers)[index];
        if (!info || info->type != "commit") return std::optional<std::string>();
        return std::optional<std::string>(info->id);
    };
    if (!looked_up.get() && !peeked) return fail(looked_up.get().error());
    const auto target = TRY(resolve_local_branch(root, operation.target, known(target_name.has_value(), 0)));
    const auto source = TRY(resolve_revision(root, operation.source, known(source_name.has_value(), target_name ? 1 : 0)));
    if (!snapshot.get()) return {};
    const RepositorySnapshot& snapshot_read = *snapshot.get();
    const GitConfigList config(snapshot_read.config_list);
    settings = sandbox_settings_from_list(config);
    if (sandbox && *settings != sandbox->settings) {
        reads.reset();
        sandbox->settings = *settings;
    }
    const MergeIds ids{target.id, source.id};
    if (!reads || reads->ids != ids) {
        reads.reset();
        reads = std::make_unique<MergeReads>(repository, ids, sandbox_used, simulate, operation.no_fast_forward,
                                             nullptr, 0);
    }
    // Made ready for the next preview once this one is answered; this sandbox goes then as well.
    struct AfterAnswer {
        const Repository& repository;
        const SandboxSettings& settings;
        Result<PreviewSandbox>& sandbox;
        std::unique_ptr<MergeReads>& reads;
        ~AfterAnswer() {
            reads.reset();
            prepare_spare_sandbox_later(repository, settings);
            if (sandbox) discard_sandbox_later(std::move(*sandbox));
        }
    } after_answer{repository, *settings, sandbox, reads};

    preview.title = fmt::format("Merge {} into {}", source.label, target.label);
    preview.affected_refs = {target.name};
    preview.may_require_non_fast_forward_push = false;
    preview.plan.target_ref = target.name;
    preview.plan.target_tip = target.id;
    preview.plan.source_id = source.id;
    TRY(check_preview_preconditions(preview, repository, target, true, snapshot_read, precondition_reads));

    const auto bases = TRY(reads->bases.get());
    const std::optional<std::string> base = bases.empty() ? std::nullopt : std::optional(bases.front());
    if (base == source.id) {
        preview.confidence = PreviewConfidence::Exact;
        preview.conflicts.emplace();
        preview.changed_files.emplace();
        preview.changed_files_total = 0;
        preview.blockers.push_back(
            fmt::format("{} already contains {}. There is nothing to merge.", target.label, source.label));
        auto context = TRY(read_commit_list(root, {target.id}, kNothingToMergeGraph));
        preview.proposed_graph = ProposedGraph{std::move(context.commits), {}, {}, {}, context.truncated};
        return {};
    }
    if (!base) {
        preview.confidence = PreviewConfidence::Unsupported;
        preview.blockers.push_back(fmt::format(
            "{} and {} have no history in common. Merging unrelated histories is not supported here.", target.label,
            source.label));
        return {};
    }
    preview.merge_base = *base;
    preview.plan.fast_forward = *base == target.id && !operation.no_fast_forward;

    const auto& facts = TRY(reads->facts.get());
    std::vector<std::string> warnings;
    TRY(collect_preview_warnings(repository, config, facts.target_files, warnings));
    preview.warnings.insert(preview.warnings.end(), warnings.begin(), warnings.end());
    const bool one_base = bases.size() == 1;
    auto ours = TRY(one_base ? reads->ours->get() : read_commit_list(root, {target.id, "^" + *base}, kMergeContext));
    auto theirs =
        TRY(one_base ? reads->theirs->get() : read_commit_list(root, {source.id, "^" + *base}, kMergeContext));
    ProposedGraph graph;
    graph.commits = std::move(ours.commits);
    graph.commits.insert(graph.commits.end(), theirs.commits.begin(), theirs.commits.end());
    graph.commits.push_back(TRY(reads->base_record->get()));
    graph.truncated = ours.truncated || theirs.truncated;

    if (!sandbox) return fail(sandbox.error());
    const std::string& target_tree = facts.target_tree;
    if (preview.plan.fast_forward) {
        preview.confidence = PreviewConfidence::Exact;
        preview.conflicts.emplace();
        graph.ref_moves = {{target.name, target.id, source.id}};
        const std::string& source_tree = facts.source_tree;
        TRY(take_changed_files(preview, *reads, target_tree + " " + source_tree, source_tree));
        preview.title = fmt::format("Fast-forward {} to {}", target.label, source.label);
        preview.proposed_graph = std::move(graph);
        return {};
    }

    auto blockers = TRY(prediction_blockers(config, version));
    preview.plan.merge_message = default_merge_message(source, target.label);
    ProposedCommit node{"preview:0", {target.id, source.id}, preview.plan.merge_message, "",
                        ProposedCommitState::Created, std::nullopt};
    if (!blockers.empty()) {
        preview.warnings.insert(preview.warnings.end(), blockers.begin(), blockers.end());
    } else {
        auto merged = TRY(reads->merged->get());
        preview.confidence = PreviewConfidence::SandboxVerified;
        if (!merged.conflicts.empty()) node.state = ProposedCommitState::Conflicted;
        preview.conflicts = std::move(merged.conflicts);
        TRY(take_changed_files(preview, *reads, target_tree + " " + merged.tree, merged.tree));
    }
    graph.created = {std::move(node)};
    graph.ref_moves = {{target.name, target.id, "preview:0"}};
    preview.proposed_graph = std::move(graph);
    return {};
}

}  // namespace tsl
