// The update commands against a scripted updater (no network), the busy check, the manifest,
// versions, dates, and minisign verification with keys and signatures made by minisign itself.
#include <fcntl.h>
#include <unistd.h>

#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "core/commands.hpp"
#include "base/events.hpp"
#include "updates/minisign.hpp"
#include "support/app_fixture.hpp"
#include "support/command_call.hpp"
#include "support/fixtures.hpp"
#include "support/signing.hpp"
#include "updates/manifest.hpp"
#include "updates/commands.hpp"

using namespace tsl;
using namespace tsl::testing;

namespace {

// ---- versions, dates, manifest

TEST(UpdateVersions, OrderFollowsSemanticVersioning) {
    // Each version is older than the next.
    const char* ascending[] = {"0.1.0",         "0.1.1-alpha",      "0.1.1-alpha.1", "0.1.1-alpha.beta",
                               "0.1.1-beta",    "0.1.1-beta.2",     "0.1.1-beta.11", "0.1.1-rc.1",
                               "0.1.1",         "0.1.2",            "0.2.0",         "0.10.0",
                               "1.0.0",         "18446744073709551615.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        auto a = parse_semantic_version(ascending[i]);
        auto b = parse_semantic_version(ascending[i + 1]);
        ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[i + 1];
        EXPECT_EQ(compare_versions(*a, *b), std::strong_ordering::less) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_EQ(compare_versions(*b, *a), std::strong_ordering::greater);
    }
    auto built = parse_semantic_version("0.2.0+build.7");
    ASSERT_TRUE(built);
    EXPECT_EQ(compare_versions(*built, *parse_semantic_version("0.2.0")), std::strong_ordering::equal);
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b",
                            "1.2.3+", "1.2.3-é", " 1.2.3", "1.2.3 ", "18446744073709551616.0.0"})
        EXPECT_FALSE(parse_semantic_version(bad)) << bad;
}

TEST(UpdateDates, AreWrittenInRfc3339WithTheirOwnOffset) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"2026-12-01T00:00:00Z", "2026-12-01T00:00:00Z"},
        {"2026-12-01t00:00:00z", "2026-12-01T00:00:00Z"},
        {"2026-12-01T09:30:05.250+01:00", "2026-12-01T09:30:05.25+01:00"},
        {"2026-12-01T09:30:05.000000001-05:30", "2026-12-01T09:30:05.000000001-05:30"},
        {"2026-12-01T09:30:05.000Z", "2026-12-01T09:30:05Z"},
        {"2026-12-01T09:30:05+00:00", "2026-12-01T09:30:05Z"},
        {"2024-02-29T23:59:59-23:59", "2024-02-29T23:59:59-23:59"},
        {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) {
        auto date = parse_rfc3339(c.in);
        ASSERT_TRUE(date) << c.in;
        EXPECT_EQ(format_rfc3339(*date), std::optional<std::string>(c.out)) << c.in;
    }
    for (const char* bad : {"", "2026-12-01", "2026-12-01T00:00:00", "2026-12-01 00:00:00Z", "2025-02-29T00:00:00Z",
                            "2026-13-01T00:00:00Z", "2026-12-01T24:00:00Z", "2026-12-01T00:00:60Z",
                            "2026-12-01T00:00:00.Z", "2026-12-01T00:00:00.1234567890Z", "2026-12-01T00:00:00+24:00",
                            "2026-12-01T00:00:00+01", "2026-12-01T00:00:00Zjunk", "+2026-12-01T00:00:00Z"})
        EXPECT_FALSE(parse_rfc3339(bad)) << bad;

    ReleaseDate unwritable;
    unwritable.year = 10000;
    EXPECT_FALSE(format_rfc3339(unwritable));
    unwritable.year = 2026;
    unwritable.offset_seconds = 24 * 3600;
    EXPECT_FALSE(format_rfc3339(unwritable));
    unwritable.offset_seconds = 3600 + 30;
    EXPECT_FALSE(format_rfc3339(unwritable));
}

TEST(UpdateManifest, ReadsTheReleaseAndThisPlatformsPackage) {
    auto release = parse_update_manifest(R"({
        "version": "0.2.0", "notes": "  Faster graphs.\n", "pub_date": "2026-12-01T00:00:00Z",
        "platforms": {"linux-x86_64": {"url": "https://updates.example.com/tessellary-0.2.0",
                                        "signature": "untrusted comment: x\nA\ntrusted comment: y\nB\n"},
                      "linux-aarch64": {"url": "https://updates.example.com/arm"}},
        "extra": [1, 2]})",
                                         "linux-x86_64");
    ASSERT_TRUE(release) << release.error();
    EXPECT_EQ(release->version, "0.2.0");
    EXPECT_EQ(release->notes, "  Faster graphs.\n");
    ASSERT_TRUE(release->date);
    EXPECT_EQ(format_rfc3339(*release->date), "2026-12-01T00:00:00Z");
    EXPECT_EQ(release->url, "https://updates.example.com/tessellary-0.2.0");
    EXPECT_TRUE(release->signature);

    auto other = parse_update_manifest(R"({"version": "0.2.0", "notes": null, "pub_date": null, "platforms": {}})",
                                       "linux-x86_64");
    ASSERT_TRUE(other) << other.error();
    EXPECT_FALSE(other->notes || other->date || other->url || other->signature);
}

TEST(UpdateManifest, RefusesMalformedDocuments) {
    const char* sig = R"("signature": "s")";
    struct Case {
        std::string json;
        const char* says;
    } cases[] = {
        {"not json", "not JSON"},
        {"[]", "not a JSON object"},
        {R"({"platforms": {}})", "no version"},
        {R"({"version": 2, "platforms": {}})", "no version"},
        {R"({"version": "latest", "platforms": {}})", "not a semantic version"},
        {R"({"version": "0.2.0"})", "no platforms"},
        {R"({"version": "0.2.0", "notes": 5, "platforms": {}})", "notes"},
        {R"({"version": "0.2.0", "pub_date": "yesterday", "platforms": {}})", "pub_date"},
        {R"({"version": "0.2.0", "platforms": {"linux-x86_64": "https://x.example/p"}})", "not an object"},
        {std::string(R"({"version": "0.2.0", "platforms": {"linux-x86_64": {"url": "/relative", )") + sig + "}}}",
         "no valid url"},
        {R"({"version": "0.2.0", "platforms": {"linux-x86_64": {"url": "https://x.example/p"}}})", "no signature"},
    };
    for (const auto& c : cases) {
        auto release = parse_update_manifest(c.json, "linux-x86_64");
        ASSERT_FALSE(release) << c.json;
        EXPECT_NE(release.error().find(c.says), std::string::npos) << c.json << " → " << release.error();
    }
}

// ---- minisign

class Minisign : public ::testing::Test {
protected:
    void SetUp() override {
        key_ = make_signing_key(dir_.path(), "trusted");
        file_ = dir_ / "package";
        write_file(file_, std::string(200000, 'x') + "the end");
    }
    MinisignResult verify(const std::string& key_line, const std::string& signature_text) {
        auto key = parse_minisign_public_key(key_line);
        if (!key) return std::unexpected(key.error());
        auto signature = parse_minisign_signature(signature_text);
        if (!signature) return std::unexpected(signature.error());
        int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
        auto result = verify_minisign(*key, *signature, fd);
        ::close(fd);
        return result;
    }
    TempDir dir_;
    SigningKey key_;
    fs::path file_;
};

TEST_F(Minisign, AcceptsTheSignedFileAndGivesBackItsTrustedComment) {
    std::string text = sign_file(key_, file_, "version:0.2.0\tfile:package");
    EXPECT_TRUE(verify(key_.public_line, text));
    auto signature = parse_minisign_signature(text);
    ASSERT_TRUE(signature);
    EXPECT_EQ(signature->trusted_comment, "version:0.2.0\tfile:package");
    // CR LF line ends and surrounding blanks of the key line are accepted.
    std::string crlf;
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_TRUE(verify("  " + key_.public_line + "\n", crlf));
}

TEST_F(Minisign, RefusesAChangedFileAChangedCommentAndAnotherKey) {
    std::string text = sign_file(key_, file_, "version:0.2.0");

    auto other = make_signing_key(dir_.path(), "other");
    auto wrong_key = verify(other.public_line, text);
    ASSERT_FALSE(wrong_key);
    EXPECT_NE(wrong_key.error().find("not with the trusted key"), std::string::npos) << wrong_key.error();

    std::string edited = text;
    edited.replace(edited.find("version:0.2.0"), 13, "version:9.9.9");
    auto comment = verify(key_.public_line, edited);
    ASSERT_FALSE(comment);
    EXPECT_EQ(comment.error(), "the signature's trusted comment does not match its signature");

    std::string content = read_file(file_);
    content[1000] = 'y';
    write_file(file_, content);
    auto changed = verify(key_.public_line, text);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error(), "the package does not match its signature");
}

TEST_F(Minisign, RefusesLegacyAndMalformedSignaturesAndKeys) {
    auto legacy = verify(key_.public_line, sign_file(key_, file_, "version:0.2.0", true));
    ASSERT_FALSE(legacy);
    EXPECT_NE(legacy.error().find("legacy"), std::string::npos);

    std::string good = sign_file(key_, file_, "version:0.2.0");
    auto lines_of = [&](std::string text) {
        std::vector<std::string> lines;
        std::size_t at;
        while ((at = text.find('\n')) != std::string::npos) {
            lines.push_back(text.substr(0, at));
            text.erase(0, at + 1);
        }
        return lines;
    };
    auto lines = lines_of(good);
    ASSERT_EQ(lines.size(), 4u);
    std::string cases[] = {
        "",
        lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n",
        "comment\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3] + "\n",
        lines[0] + "\n" + lines[1] + "\n" + lines[2].substr(1) + "\n" + lines[3] + "\n",
        lines[0] + "\n" + lines[1].substr(0, lines[1].size() - 4) + "\n" + lines[2] + "\n" + lines[3] + "\n",
        lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3] + "!\n",
        good + "fifth line\n",
    };
    for (const auto& text : cases) EXPECT_FALSE(parse_minisign_signature(text)) << text;
    for (const char* key : {"", "RWQ", "not base64 at all!", "RWTcP9Pait5pd7uHKawurXHfkkWjx2QylLDDdDhQcYKcBRD0yCCwE28"})
        EXPECT_FALSE(parse_minisign_public_key(key)) << key;
}

// ---- the busy check and the error form

// Holds a mutex on a thread of its own until released.
class HeldLock {
public:
    explicit HeldLock(std::mutex& m) : thread_([&m, this] {
        std::lock_guard lock(m);
        locked_.count_down();
        release_.wait();
    }) {
        locked_.wait();
    }
    ~HeldLock() {
        release_.count_down();
        thread_.join();
    }

private:
    std::latch locked_{1};
    std::latch release_{1};
    std::thread thread_;
};

TEST(OperationRunning, SeesAHeldRepositoryLockOrTheGlobalLockButNotAnIdleEntry) {
    auto state = memory_app_state();
    EXPECT_FALSE(operation_running(*state));
    auto idle = std::make_shared<std::mutex>();
    auto busy = std::make_shared<std::mutex>();
    state->repository_locks.lock()->emplace("/repos/idle", idle);
    EXPECT_FALSE(operation_running(*state));
    state->repository_locks.lock()->emplace("/repos/busy", busy);
    {
        HeldLock held(*busy);
        EXPECT_TRUE(operation_running(*state));
    }
    EXPECT_FALSE(operation_running(*state));
    {
        HeldLock held(state->operation_lock);
        EXPECT_TRUE(operation_running(*state));
    }
    EXPECT_FALSE(operation_running(*state));
    // The check released everything it took.
    EXPECT_TRUE(idle->try_lock());
    idle->unlock();
}

TEST(UpdateError, RedactsTheUpdatersTextAndLeavesOutABlankOne) {
    auto error = update_error(UpdaterError{"GET https://user:secret@updates.example.com/latest.json failed "}, "Could not check.");
    EXPECT_EQ(error.kind, ErrorKind::OperationFailed);
    EXPECT_EQ(error.message, "Could not check.");
    EXPECT_EQ(error.detail, "GET https://[redacted]@updates.example.com/latest.json failed ");
    EXPECT_TRUE(error.recovery.empty());
    EXPECT_FALSE(update_error(UpdaterError{" \n\t"}, "m").detail);
}

// ---- the commands, with a scripted updater

class ScriptedUpdater final : public Updater {
public:
    UpdaterResult<void> accept_endpoint(std::string_view endpoint) override {
        endpoints.emplace_back(endpoint);
        if (refuse_endpoint) return std::unexpected(UpdaterError{"not https"});
        return {};
    }
    UpdaterResult<std::optional<UpdateRecord>> check(std::string_view) override {
        if (check_failure) return std::unexpected(UpdaterError{*check_failure});
        return next;
    }
    UpdaterResult<void> download_and_install(const UpdateRecord& update, const ChunkCallback& on_chunk) override {
        installs.push_back(update.version);
        for (auto length : chunks) on_chunk(length, total);
        if (during_download) during_download();
        if (install_failure) return std::unexpected(UpdaterError{*install_failure});
        return {};
    }
    UpdaterError restart() override {
        ++restarts;
        return UpdaterError{"restart refused in tests"};
    }

    bool refuse_endpoint = false;
    std::optional<std::string> check_failure;
    std::optional<UpdateRecord> next;
    std::vector<std::uint64_t> chunks;
    std::optional<std::uint64_t> total;
    std::function<void()> during_download;
    std::optional<std::string> install_failure;
    std::vector<std::string> endpoints;
    std::vector<std::string> installs;
    int restarts = 0;
};

class RecordedEvents final : public EventSink {
public:
    void emit(std::string_view event, const nlohmann::json& payload) override {
        std::lock_guard lock(mutex);
        events.emplace_back(std::string(event), payload);
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, nlohmann::json>> events;
};

UpdateRecord release(std::string version, std::optional<std::string> notes = std::nullopt,
                     std::optional<std::string> date = std::nullopt) {
    UpdateRecord r;
    r.version = std::move(version);
    r.current_version = "0.1.1";
    r.notes = std::move(notes);
    if (date) r.date = parse_rfc3339(*date);
    r.url = "https://updates.example.com/p";
    r.signature = "sig";
    return r;
}

class UpdateCommands : public ::testing::Test {
protected:
    UpdateCommands() {
        auto db = open_memory_database();
        context_.state = std::make_shared<AppState>(std::move(*db));
        context_.pending = std::make_shared<PendingUpdate>();
        context_.updater = updater_;
        context_.events = events_;
    }
    CommandAnswer call(std::string_view name, const nlohmann::json& args = nlohmann::json::object(),
                       std::string address = "https://updates.example.com/latest.json") {
        return call_command(update_commands(std::move(address)), context_, name, args);
    }
    std::optional<std::string> pending_version() {
        auto record = context_.pending->record.lock();
        return *record ? std::optional<std::string>((*record)->version) : std::nullopt;
    }

    std::shared_ptr<ScriptedUpdater> updater_ = std::make_shared<ScriptedUpdater>();
    std::shared_ptr<RecordedEvents> events_ = std::make_shared<RecordedEvents>();
    AppContext context_;
};

TEST_F(UpdateCommands, SettingsTellWhetherTheAddressIsAUrl) {
    for (const auto& [address, available] : std::vector<std::pair<std::string, bool>>{
             {"", false}, {"updates/latest.json", false}, {"https://", false}, {"https://updates.example.com/latest.json", true}}) {
        auto a = call("update_settings", nlohmann::json::object(), address);
        ASSERT_TRUE(a.result) << address;
        EXPECT_EQ(a.result->dump(), std::string(R"({"available":)") + (available ? "true" : "false") +
                                        R"(,"currentVersion":"0.1.1"})")
            << address;
    }
}

TEST_F(UpdateCommands, ACheckWithoutAValidAddressIsUnsupportedAndAskNothing) {
    context_.pending->record.lock()->emplace(release("0.2.0"));
    auto a = call("check_for_update", nlohmann::json::object(), "");
    ASSERT_TRUE(a.error);
    EXPECT_EQ(a.error->kind, ErrorKind::Unsupported);
    EXPECT_EQ(a.error->message, "This build of Tessellary does not check for updates.");
    EXPECT_FALSE(a.error->detail);
    EXPECT_TRUE(updater_->endpoints.empty());
    EXPECT_EQ(pending_version(), "0.2.0");

    updater_->refuse_endpoint = true;
    a = call("check_for_update");
    ASSERT_TRUE(a.error);
    EXPECT_EQ(a.error->kind, ErrorKind::OperationFailed);
    EXPECT_EQ(a.error->message, "Could not set up the update check.");
    EXPECT_EQ(a.error->detail, "not https");
    EXPECT_TRUE(a.error->recovery.empty());
    EXPECT_EQ(pending_version(), "0.2.0");
}

TEST_F(UpdateCommands, ACheckReplacesThePendingUpdateAndAFailedOneKeepsIt) {
    updater_->next = release("0.2.0", "  New graph.\n", "2026-12-01T00:00:00Z");
    auto a = call("check_for_update");
    ASSERT_TRUE(a.result) << (a.error ? a.error->message : *a.rejection);
    EXPECT_EQ(a.result->dump(), R"({"version":"0.2.0","currentVersion":"0.1.1","notes":"  New graph.\n","date":"2026-12-01T00:00:00Z"})");
    EXPECT_EQ(updater_->endpoints, std::vector<std::string>{"https://updates.example.com/latest.json"});
    EXPECT_EQ(pending_version(), "0.2.0");

    updater_->next.reset();
    updater_->check_failure = "Could not resolve host: updates.example.com";
    a = call("check_for_update");
    ASSERT_TRUE(a.error);
    EXPECT_EQ(a.error->message, "Could not check for updates.");
    EXPECT_EQ(a.error->recovery, std::vector<std::string>{"Check your internet connection, then try again."});
    EXPECT_EQ(a.error->detail, "Could not resolve host: updates.example.com");
    EXPECT_EQ(pending_version(), "0.2.0");  // still installable

    updater_->check_failure.reset();
    a = call("check_for_update");
    ASSERT_TRUE(a.result);
    EXPECT_TRUE(a.result->is_null());
    EXPECT_EQ(pending_version(), std::nullopt);
    a = call("install_update", {{"version", "0.2.0"}});
    ASSERT_TRUE(a.error);
    EXPECT_EQ(a.error->kind, ErrorKind::StalePreview);
    EXPECT_EQ(a.error->message, "That update is no longer the latest. Check for updates again.");
}

TEST_F(UpdateCommands, NotesOfOnlyWhiteSpaceAndMissingDatesAreNull) {
    updater_->next = release("0.2.0", " \n\t\n");
    auto a = call("check_for_update");
    ASSERT_TRUE(a.result);
    EXPECT_EQ(a.result->dump(), R"({"version":"0.2.0","currentVersion":"0.1.1","notes":null,"date":null})");
}

TEST_F(UpdateCommands, InstallComparesTheVersionByteForByte) {
    context_.pending->record.lock()->emplace(release("0.3.0"));
    for (const char* version : {"0.2.0", "0.3.0 ", "v0.3.0", "0.3.00"}) {
        auto a = call("install_update", {{"version", version}});
        ASSERT_TRUE(a.error) << version;
        EXPECT_EQ(a.error->kind, ErrorKind::StalePreview) << version;
    }
    EXPECT_TRUE(updater_->installs.empty());
    auto missing = call("install_update");
    EXPECT_EQ(missing.rejection, "command install_update missing required key version");
}

TEST_F(UpdateCommands, InstallRefusesWhileARepositoryOperationOrAPreviewRuns) {
    context_.pending->record.lock()->emplace(release("0.2.0"));
    auto repo_lock = std::make_shared<std::mutex>();
    context_.state->repository_locks.lock()->emplace("/repos/a", repo_lock);
    for (std::mutex* held_mutex : {repo_lock.get(), &context_.state->operation_lock}) {
        HeldLock held(*held_mutex);
        auto a = call("install_update", {{"version", "0.2.0"}});
        ASSERT_TRUE(a.error);
        EXPECT_EQ(a.error->kind, ErrorKind::OperationFailed);
        EXPECT_EQ(a.error->message, "Tessellary is still running a Git operation.");
        EXPECT_EQ(a.error->recovery, std::vector<std::string>{"Wait for it to finish, then restart to update."});
    }
    EXPECT_TRUE(updater_->installs.empty());
}

TEST_F(UpdateCommands, InstallReportsProgressFromZeroEachTimeThenRestarts) {
    context_.pending->record.lock()->emplace(release("0.2.0"));
    updater_->chunks = {3, 7};
    updater_->total = 10;
    auto a = call("install_update", {{"version", "0.2.0"}});
    ASSERT_TRUE(a.result);
    // The scripted restart returns, as a failed restart would: the update is in place, so the
    // answer is the one for a later restart.
    EXPECT_EQ(*a.result, "restartLater");
    EXPECT_EQ(updater_->restarts, 1);

    updater_->total.reset();
    updater_->chunks = {5};
    a = call("install_update", {{"version", "0.2.0"}});
    ASSERT_TRUE(a.result);
    std::vector<std::string> payloads;
    for (const auto& [name, payload] : events_->events) {
        EXPECT_EQ(name, "update-progress");
        payloads.push_back(payload.dump());
    }
    EXPECT_EQ(payloads, (std::vector<std::string>{R"({"downloaded":3,"total":10})", R"({"downloaded":10,"total":10})",
                                                  R"({"downloaded":5,"total":null})"}));
    EXPECT_EQ(pending_version(), "0.2.0");  // an install never changes the pending update
}

TEST_F(UpdateCommands, AnOperationStartedDuringTheDownloadGivesRestartLater) {
    context_.pending->record.lock()->emplace(release("0.2.0"));
    std::optional<HeldLock> held;
    updater_->during_download = [&] { held.emplace(context_.state->operation_lock); };
    auto a = call("install_update", {{"version", "0.2.0"}});
    ASSERT_TRUE(a.result);
    EXPECT_EQ(*a.result, "restartLater");
    EXPECT_EQ(updater_->restarts, 0);
}

TEST_F(UpdateCommands, AFailedInstallIsReportedWithItsRedactedReason) {
    context_.pending->record.lock()->emplace(release("0.2.0"));
    updater_->install_failure = "https://me:token@cdn.example.com/p answered HTTP status 404";
    auto a = call("install_update", {{"version", "0.2.0"}});
    ASSERT_TRUE(a.error);
    EXPECT_EQ(a.error->kind, ErrorKind::OperationFailed);
    EXPECT_EQ(a.error->message, "The update could not be installed.");
    EXPECT_EQ(a.error->detail, "https://[redacted]@cdn.example.com/p answered HTTP status 404");
    EXPECT_EQ(a.error->recovery,
              std::vector<std::string>{"If Tessellary is running from a folder you cannot write to, move it to one you can first."});
    EXPECT_EQ(updater_->restarts, 0);
    EXPECT_EQ(pending_version(), "0.2.0");
}

TEST_F(UpdateCommands, MissingStateObjectsAreTheShellsRefusal) {
    context_.pending.reset();
    EXPECT_EQ(call("check_for_update").rejection, "state `pending` is not registered for command `check_for_update`");
    EXPECT_EQ(call("install_update", {{"version", "0.2.0"}}).rejection,
              "state `pending` is not registered for command `install_update`");
}

}  // namespace
