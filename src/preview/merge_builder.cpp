#include "preview/merge_builder.hpp"

#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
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

Result<std::vector<std::string>> merge_bases(const std::filesystem::path& root, const MergeIds& ids) {
    if (ids.target == ids.source) return std::vector<std::string>{ids.target};
    GitCommand command = GitCommand::in(root).args_from({"merge-base", "--all"}).ok_codes({0, 1});
    command.answer_while_exiting = true;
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

// The source's side as `source ^target --boundary` lists it: the source's commits the target
// lacks, newest first, and the boundary, the shared commits among their parents.
struct SourceSide {
    PreviewCommitList commits;
    std::vector<ProposedCommit> boundary;
};

Result<SourceSide> read_source_side(const Repository& repository, const MergeIds& ids) {
    GitCommand command = GitCommand::in(repository.root);
    command.args = {"log", "-z", "--topo-order", "--no-show-signature", "--boundary",
                    "--format=%m%x00%H%x00%P%x00%an%x00%s", fmt::format("--max-count={}", kMergeContext + 1),
                    ids.source, "^" + ids.target, "--"};
    command.answer_while_exiting = true;
    auto output = TRY(run_git_checked(std::move(command)));
    // Each record is its mark ("-" on the boundary) and the four fields parse_commit_records reads.
    std::string shown, boundary;
    std::string_view rest = output.stdout_bytes;
    while (!rest.empty()) {
        const auto mark_end = rest.find('\0');
        if (mark_end == std::string_view::npos) break;
        const bool on_boundary = rest.substr(0, mark_end) == "-";
        rest.remove_prefix(mark_end + 1);
        std::size_t end = 0;
        for (int field = 0; field < 4 && end != std::string_view::npos; ++field) {
            end = rest.find('\0', end);
            if (end != std::string_view::npos) ++end;
        }
        const std::string_view record = rest.substr(0, end);
        (on_boundary ? boundary : shown).append(record);
        rest.remove_prefix(record.size());
    }
    return SourceSide{parse_commit_records(shown, kMergeContext),
                      parse_commit_records(boundary, std::numeric_limits<std::size_t>::max()).commits};
}

// Every read of a merge preview that depends on the two commits, started at once and in the
// order they are needed: the merge, the source's side (whose boundary mostly holds the merge base
// and its record), the object lookup (`lookup_names`, with fact_names(ids) from position `first`
// on), the target's side, and the diff that waits in git for the merged tree. The sides are the
// commits since the merge base git names first, `target ^source` and `source ^target` being
// exactly those when there is one base (the caller lists them again when there are several).
// When the source's whole side is listed, its boundary answers for the merge bases (see
// settled_bases); only otherwise does `merge-base` run, once that side is read, while the merge
// still runs. Every git started beside the merge slows its start and end on a busy machine, so
// no read starts that the answer mostly does not need.
class MergeReads {
public:
    MergeReads(const Repository& repository, MergeIds ids, const PreviewSandbox* sandbox, bool simulate,
               bool no_fast_forward, std::vector<std::string> lookup_names, std::size_t first)
        : ids(std::move(ids)), root(repository.root) {
        if (sandbox && simulate) {
            merged.emplace([this, sandbox] {
                return simulate_merge(*sandbox, std::nullopt, this->ids.target, this->ids.source, this->ids.target);
            });
        }
        source_side.emplace([this, &repository] { return read_source_side(repository, this->ids); });
        lookup.emplace([&repository, names = std::move(lookup_names)] { return object_infos(repository.root, names); });
        facts.emplace([this, &repository, first] { return commit_facts(repository, lookup->get(), first); });
        ours.emplace([this, &repository] {
            return read_commit_list(repository.root, {this->ids.target, "^" + this->ids.source}, kMergeContext);
        });
        if (sandbox) {
            // Started now so that git is up and waiting when the result tree is known.
            changed.emplace([this, sandbox, no_fast_forward]() -> Result<GitOutput> {
                GitCommand command = TRY(changed_files_command(*sandbox));
                command.arg("--stdin");
                command.stdin_later = [this, no_fast_forward]() -> std::optional<std::string> {
                    diffed_pair = tree_pair(no_fast_forward);
                    if (!diffed_pair) return std::nullopt;
                    return *diffed_pair + "\n";
                };
                return run_git_checked(std::move(command));
            });
        }
    }
    // The base's record: from the source side's boundary when it is there.
    Result<ProposedCommit> base_record(const Repository& repository, const std::string& base) const {
        if (const auto& side = source_side->get()) {
            for (const auto& commit : side->boundary) {
                if (commit.id == base) return commit;
            }
        }
        return read_commit(repository.root, base);
    }
    // The merge bases as `merge-base --all` names them. When the source's side is listed whole,
    // every commit both sides share lies at or below a commit on its boundary, and those are
    // shared: the bases are the boundary's commits that are no other's ancestor. So no boundary
    // means the source is already in the target (nothing listed) or nothing is shared, and one
    // commit on it is the one base; only several, or a side longer than listed, need git's walk,
    // run once by the first caller.
    Result<std::vector<std::string>> settled_bases() const {
        if (const auto& side = source_side->get(); side && !side->commits.truncated) {
            if (side->commits.commits.empty()) return std::vector<std::string>{ids.source};
            if (side->boundary.empty()) return std::vector<std::string>{};
            if (side->boundary.size() == 1) return std::vector<std::string>{side->boundary.front().id};
        }
        std::call_once(bases_once, [this] { bases_read = merge_bases(root, ids); });
        return *bases_read;
    }
    // "<target tree> <result tree>" for the diff: the merged tree (for a fast-forward that is the
    // source's tree, so the merge base is not waited for), or without a simulated merge the
    // source's tree for a fast-forward; nullopt when a read it needs failed or there is nothing to
    // show.
    std::optional<std::string> tree_pair(bool no_fast_forward) const {
        const auto& found = facts->get();
        if (!found) return std::nullopt;
        if (merged) {
            const auto& merge = merged->get();
            if (!merge) return std::nullopt;
            return found->target_tree + " " + merge->tree;
        }
        const auto base_list = settled_bases();
        if (!base_list || base_list->empty()) return std::nullopt;
        if (base_list->front() == ids.target && !no_fast_forward) return found->target_tree + " " + found->source_tree;
        return std::nullopt;
    }

    // Declared before the reads that wait for them, so they are destroyed after them.
    const MergeIds ids;
    const std::filesystem::path root;
    mutable std::once_flag bases_once;
    mutable std::optional<Result<std::vector<std::string>>> bases_read;  // merge-base's, when it ran
    std::optional<std::string> diffed_pair;  // what `changed` was given; read once it is taken
    std::optional<SharedConcurrent<ObjectAnswers>> lookup;
    std::optional<SharedConcurrent<Result<SourceSide>>> source_side;
    std::optional<SharedConcurrent<Result<CommitFacts>>> facts;
    std::optional<SharedConcurrent<Result<MergeSimulation>>> merged;
    std::optional<Concurrent<Result<GitOutput>>> changed;
    std::optional<Concurrent<Result<PreviewCommitList>>> ours;
};

// The changed files from `pair`'s diff read into the preview, the result tree last: the diff
// started early when it was given that pair, else one run now.
Result<void> take_changed_files(Preview& preview, const PreviewSandbox& sandbox, MergeReads& reads,
                                std::string_view pair, std::string result_tree) {
    auto early = reads.changed->get();
    GitOutput output;
    if (reads.diffed_pair == pair) {
        output = TRY(std::move(early));
    } else {
        GitCommand command = TRY(changed_files_command(sandbox));
        const auto space = pair.find(' ');
        command.arg(std::string(pair.substr(0, space)));
        command.arg(std::string(pair.substr(space + 1)));
        output = TRY(run_git_checked(std::move(command)));
    }
    set_changed_files(preview, without_tree_pair_line(output.stdout_bytes, pair), std::move(result_tree));
    return {};
}

}  // namespace

void SnapshotRead::start() {
    if (!read_) read_.emplace([this] { return read_repository_snapshot(repository_); });
}

const Result<RepositorySnapshot>& SnapshotRead::get() {
    start();
    return read_->get();
}

Result<void> build_merge_preview(Preview& preview, const Repository& repository, SnapshotRead& snapshot,
                                 const MergeOperation& operation, const GitVersion& version) {
    const auto& root = repository.root;
    const bool simulate = git_can_simulate_merges(version);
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
    std::unique_ptr<MergeReads> reads;
    std::optional<SharedConcurrent<ObjectAnswers>> own_lookup;
    if (peeked) {
        auto more = fact_names(*peeked);
        names.insert(names.end(), more.begin(), more.end());
        reads = std::make_unique<MergeReads>(repository, *peeked, sandbox_used, simulate, operation.no_fast_forward,
                                             std::move(names), facts_from);
    } else {
        own_lookup.emplace([&] { return object_infos(root, names); });
    }
    const SharedConcurrent<ObjectAnswers>& looked_up = peeked ? *reads->lookup : *own_lookup;
    snapshot.start();
    PreconditionReads precondition_reads(repository, version);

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
                                             fact_names(ids), 0);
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

    const auto bases = TRY(reads->settled_bases());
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

    const auto& facts = TRY(reads->facts->get());
    std::vector<std::string> warnings;
    TRY(collect_preview_warnings(repository, config, facts.target_files, warnings));
    preview.warnings.insert(preview.warnings.end(), warnings.begin(), warnings.end());
    const bool one_base = bases.size() == 1;
    auto ours = TRY(one_base ? reads->ours->get() : read_commit_list(root, {target.id, "^" + *base}, kMergeContext));
    auto theirs = one_base ? TRY(reads->source_side->get()).commits
                           : TRY(read_commit_list(root, {source.id, "^" + *base}, kMergeContext));
    ProposedGraph graph;
    graph.commits = std::move(ours.commits);
    graph.commits.insert(graph.commits.end(), theirs.commits.begin(), theirs.commits.end());
    graph.commits.push_back(TRY(reads->base_record(repository, *base)));
    graph.truncated = ours.truncated || theirs.truncated;

    if (!sandbox) return fail(sandbox.error());
    const std::string& target_tree = facts.target_tree;
    if (preview.plan.fast_forward) {
        preview.confidence = PreviewConfidence::Exact;
        preview.conflicts.emplace();
        graph.ref_moves = {{target.name, target.id, source.id}};
        const std::string& source_tree = facts.source_tree;
        TRY(take_changed_files(preview, *sandbox, *reads, target_tree + " " + source_tree, source_tree));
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
        TRY(take_changed_files(preview, *sandbox, *reads, target_tree + " " + merged.tree, merged.tree));
    }
    graph.created = {std::move(node)};
    graph.ref_moves = {{target.name, target.id, "preview:0"}};
    preview.proposed_graph = std::move(graph);
    return {};
}

}  // namespace tsl
