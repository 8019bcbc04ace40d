// The updater against a loopback HTTP server playing the update service: manifests, redirects,
// the https rule, the size cap, downloads with and without Content-Length, the signature checks,
// the atomic replacement of a dummy program file (never the real program) and the restart.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <latch>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "core/commands.hpp"
#include "base/events.hpp"
#include "shell/updater.hpp"
#include "core/storage.hpp"
#include "support/command_call.hpp"
#include "support/fixtures.hpp"
#include "support/signing.hpp"
#include "updates/commands.hpp"

using namespace tsl;
using namespace tsl::testing;

namespace {

// The update service: /latest.json, /package (with Content-Length), /chunked (without),
// /moved (a redirect to /package) and whatever a test adds.
class UpdateService {
public:
    // The routes are set up before the thread starts, and the port is bound before it too, so
    // url() is usable as soon as the constructor returns. The handlers run on the server's threads
    // and take their own copies of the package.
    UpdateService() {
        server.Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex);
            res.status = manifest_status;
            res.set_content(manifest, "application/json");
        });
        server.Get("/package", [this](const httplib::Request&, httplib::Response& res) {
            // Runs before any byte of the package is sent, so whatever the hook sets up is in
            // place before the download can finish.
            if (before_package) before_package();
            std::string bytes = package_bytes();
            // The known size gives the answer a Content-Length. The provider is called after this
            // handler has returned, which is why it holds its own copy of the bytes.
            res.set_content_provider(bytes.size(), "application/octet-stream",
                                     [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                         // At most 64 KiB go out per call, so the 300020 byte
                                         // package takes five writes: four full ones and one of
                                         // 37876 bytes.
                                         std::size_t n = std::min<std::size_t>({length, 65536, bytes.size() - offset});
                                         return sink.write(bytes.data() + offset, n);
                                     });
        });
        server.Get("/chunked", [this](const httplib::Request&, httplib::Response& res) {
            std::string bytes = package_bytes();
            // No size is given here, so the client cannot learn the total in advance.
            res.set_chunked_content_provider("application/octet-stream",
                                             [bytes](std::size_t offset, httplib::DataSink& sink) {
                                                 // Without a length the server does not know where
                                                 // the data ends; done() is what finishes the answer.
                                                 if (offset == bytes.size()) {
                                                     sink.done();
                                                     return true;
                                                 }
                                                 std::size_t n = std::min<std::size_t>(65536, bytes.size() - offset);
                                                 return sink.write(bytes.data() + offset, n);
                                             });
        });
        server.Get("/moved", [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(url("/package")); });
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });  // the socket listens already
    }
    ~UpdateService() {
        // Stopping makes the listening call return; without it the join would wait forever.
        server.stop();
        thread.join();
    }
    std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port) + std::string(path); }
    std::string package_bytes() {
        std::lock_guard lock(mutex);
        return package;
    }

    httplib::Server server;
    int port = 0;
    std::thread thread;
    // Held by the handlers while they read the manifest, its status and the package, since a test
    // replaces these between requests from its own thread.
    std::mutex mutex;
    int manifest_status = 200;
    std::string manifest;
    std::string package;
    // Empty unless a test sets it. It is called without the mutex held.
    std::function<void()> before_package;
};

// The real updater, except that a restart is only counted.
class CountingRestarts final : public CurlUpdater {
public:
    using CurlUpdater::CurlUpdater;
    // A real restart would replace the test process. Returning an error is what the real one does
    // when it fails, so an install that gets here answers "restartLater".
    UpdaterError restart() override {
        ++restarts;
        return UpdaterError{"not restarted in tests"};
    }
    std::atomic<int> restarts{0};
};

class RecordedEvents final : public EventSink {
public:
    // Keeps the payloads of one event and drops the others. The tests read the list after the
    // command has answered.
    void emit(std::string_view event, const nlohmann::json& payload) override {
        std::lock_guard lock(mutex);
        if (event == "update-progress") progress.push_back(payload);
    }
    std::mutex mutex;
    std::vector<nlohmann::json> progress;
};

constexpr char kOldProgram[] = "#!/bin/sh\necho old\n";

// Gives each test its own signing key, dummy program, update service and context. A test publishes
// a manifest, runs the commands through call() and then looks at the program's folder, the
// recorded progress and the restart count.
class Updates : public ::testing::Test {
protected:
    Updates() {
        key_ = make_signing_key(dir_ / "keys");
        program_ = dir_ / "app" / "tessellary";
        // The mode set next is 0750, which a newly created file would not normally get, so a test
        // can tell a kept mode from a default one.
        write_file(program_, kOldProgram);
        ::chmod(program_.c_str(), 0750);
        // A script that runs and prints "new", padded with a comment line to 300020 bytes so that
        // its download arrives in several pieces.
        new_program_ = "#!/bin/sh\necho new\n" + std::string(300000, '#') + "\n";
        service_.package = new_program_;
        use_updater(options());
        auto db = open_memory_database();
        context_.state = std::make_shared<AppState>(std::move(*db));
        context_.pending = std::make_shared<PendingUpdate>();
        context_.events = events_;
    }

    // The settings under which an update succeeds. Tests take a copy and change one field, so that
    // a refusal can be put down to that field.
    UpdaterOptions options() {
        UpdaterOptions o;
        o.public_key = key_.public_line;
        o.program = program_;
        o.arguments = {program_.string(), "--serve"};
        o.current_version = "0.1.1";
        // Selects the entry of the manifest's `platforms` that applies.
        o.platform = "linux-x86_64";
        // The test service speaks plain http, which is refused without this.
        o.allow_loopback_http = true;
        return o;
    }
    // Sets both pointers, because the commands use the context's updater while the tests read the
    // counter of updater_. The new updater starts again at zero restarts.
    void use_updater(UpdaterOptions o) {
        updater_ = std::make_shared<CountingRestarts>(std::move(o));
        context_.updater = updater_;
    }

    // Signs `signed_bytes` (the package as it is meant to be) and publishes a manifest naming it.
    std::string sign(const std::string& signed_bytes, std::string_view comment = "version:0.2.0",
                     const SigningKey* with = nullptr) {
        // The same file is written anew for each signature; what is kept is the returned text.
        auto file = dir_ / "keys" / "to-sign";
        write_file(file, signed_bytes);
        return sign_file(with ? *with : key_, file, comment);
    }
    // The entry for the other platform has an address that cannot resolve and a signature that is
    // none, so picking it by mistake would make an install fail.
    void publish(std::string version, std::string package_path, std::string signature) {
        nlohmann::json manifest{{"version", version},
                                {"notes", "Faster graphs."},
                                {"pub_date", "2026-12-01T09:30:00+01:00"},
                                {"platforms",
                                 {{"linux-x86_64", {{"url", service_.url(package_path)}, {"signature", signature}}},
                                  {"linux-aarch64", {{"url", "https://updates.invalid/arm"}, {"signature", "x"}}}}}};
        // Taken after the manifest is built, just for the swap. The next check sees the new text.
        std::lock_guard lock(service_.mutex);
        service_.manifest = manifest.dump();
    }

    // The command table is built anew for each call, so anything that must last from a check to an
    // install lives in context_.
    CommandAnswer call(std::string_view name, const nlohmann::json& args = nlohmann::json::object()) {
        return call_command(update_commands(service_.url("/latest.json")), context_, name, args);
    }
    // An install needs the release that a check has left pending, so the two come in this order.
    // The check uses EXPECT because an ASSERT cannot return from a function that has a result.
    CommandAnswer check_and_install() {
        auto checked = call("check_for_update");
        EXPECT_TRUE(checked.result) << (checked.error ? format_app_error(*checked.error) : "");
        return call("install_update", {{"version", "0.2.0"}});
    }
    std::vector<std::string> folder_entries() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(program_.parent_path())) names.push_back(e.path().filename().string());
        return names;
    }
    // Checks three traces of a failed install: the program's content, a file left beside it, and a
    // restart.
    void expect_program_unchanged() {
        EXPECT_EQ(read_file(program_), kOldProgram);
        EXPECT_EQ(folder_entries(), std::vector<std::string>{"tessellary"});
        EXPECT_EQ(updater_->restarts, 0);
    }

    // dir_ comes first and is therefore destroyed last, after the service and the context that
    // work with files below it.
    TempDir dir_;
    SigningKey key_;
    fs::path program_;
    std::string new_program_;
    UpdateService service_;
    std::shared_ptr<CountingRestarts> updater_;
    std::shared_ptr<RecordedEvents> events_ = std::make_shared<RecordedEvents>();
    AppContext context_;
};

TEST_F(Updates, ACheckReadsTheServicesManifest) {
    publish("0.2.0", "/package", sign(new_program_));
    auto a = call("check_for_update");
    // The streamed part is evaluated only when the assertion fails, so the error is not
    // dereferenced after a success.
    ASSERT_TRUE(a.result) << format_app_error(*a.error);
    EXPECT_EQ(a.result->dump(),
              R"({"version":"0.2.0","currentVersion":"0.1.1","notes":"Faster graphs.","date":"2026-12-01T09:30:00+01:00"})");

    // A failed check keeps the release; a manifest that is not newer empties it.
    service_.manifest_status = 500;
    a = call("check_for_update");
    ASSERT_TRUE(a.error);
    EXPECT_EQ(a.error->message, "Could not check for updates.");
    EXPECT_NE(a.error->detail->find("answered HTTP status 500"), std::string::npos) << *a.error->detail;
    EXPECT_TRUE(context_.pending->record.lock()->has_value());

    service_.manifest_status = 200;
    // The same version, an older one, and a pre-release, which ranks below its final version:
    // 0.1.1-rc.1 comes before 0.1.1.
    for (const char* version : {"0.1.1", "0.1.0", "0.1.1-rc.1"}) {
        // The signature is junk, yet the check succeeds with null, so a release that is not newer
        // is dismissed without judging it.
        publish(version, "/package", "x");
        a = call("check_for_update");
        ASSERT_TRUE(a.result) << version << " " << format_app_error(*a.error);
        EXPECT_TRUE(a.result->is_null()) << version;
        // The first round empties the record that the failed check had kept; the later rounds must
        // leave it empty.
        EXPECT_FALSE(context_.pending->record.lock()->has_value());
    }
}

TEST_F(Updates, ACheckFollowsRedirectsAndRefusesWhatItCannotServe) {
    publish("0.2.0", "/package", sign(new_program_));
    service_.server.Get("/old.json", [this](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(service_.url("/latest.json"), 301);
    });
    // This redirect leaves the loopback service over plain http, so it must be refused at the
    // second step although the first address was allowed.
    service_.server.Get("/elsewhere.json", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("http://updates.invalid/latest.json");
    });
    // Redirects to itself, so only a limit on the number of steps can end the check.
    service_.server.Get("/loop.json", [this](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(service_.url("/loop.json"), 307);
    });
    service_.server.Get("/huge.json", [](const httplib::Request&, httplib::Response& res) {
        // One byte more than 1 MiB, which is 1048577 bytes against a limit of 1048576.
        res.set_content(std::string((1u << 20) + 1, ' '), "application/json");
    });
    // Asks the updater directly and not through the command, so the cases below can read its own
    // error text.
    ASSERT_TRUE(updater_->check(service_.url("/old.json")));

    struct Case {
        std::string path;
        const char* says;
    } cases[] = {
        {"/elsewhere.json", "refused to fetch http://updates.invalid/latest.json"},
        {"/loop.json", "more than 5 redirects"},
        {"/huge.json", "larger than 1048576 bytes"},
        {"/nothing-here.json", "answered HTTP status 404"},
    };
    for (const auto& c : cases) {
        auto checked = updater_->check(service_.url(c.path));
        ASSERT_FALSE(checked) << c.path;
        EXPECT_NE(checked.error().text.find(c.says), std::string::npos) << checked.error().text;
    }

    // Plain http is for the tests' loopback service only, and a build without a key checks nothing.
    auto production = options();
    production.allow_loopback_http = false;
    use_updater(production);
    auto a = call("check_for_update");
    ASSERT_TRUE(a.error);
    // The message differs from that of a failed check, because the address is turned down before a
    // request is made.
    EXPECT_EQ(a.error->message, "Could not set up the update check.");
    EXPECT_NE(a.error->detail->find("does not use https"), std::string::npos);
    EXPECT_TRUE(updater_->accept_endpoint("https://updates.example.com/latest.json"));
    EXPECT_FALSE(update_address_allowed("http://localhost:1/x", false));
    // The exception covers localhost, the IPv6 loopback address and the whole 127 block, not just
    // 127.0.0.1.
    for (const char* address : {"http://localhost:1/x", "http://127.1.2.3/x", "http://[::1]:8/x"})
        EXPECT_TRUE(update_address_allowed(address, true)) << address;
    for (const char* address : {"http://updates.example.com/x", "http://128.0.0.1/x", "ftp://127.0.0.1/x", "file:///x"})
        EXPECT_FALSE(update_address_allowed(address, true)) << address;

    auto keyless = options();
    keyless.public_key = "";
    use_updater(keyless);
    a = call("check_for_update");
    ASSERT_TRUE(a.error);
    EXPECT_EQ(a.error->message, "Could not set up the update check.");
    EXPECT_EQ(a.error->detail, "this build has no public key to verify updates with");
}

// The package's address is a redirect, so this also shows that a download follows one.
TEST_F(Updates, AnInstallReplacesTheProgramFileKeepingItsModeAndRestarts) {
    publish("0.2.0", "/moved", sign(new_program_));
    auto a = check_and_install();
    ASSERT_TRUE(a.result) << format_app_error(*a.error);
    EXPECT_EQ(*a.result, "restartLater");  // the counted restart returns, as a failed one would
    EXPECT_EQ(updater_->restarts, 1);

    EXPECT_EQ(read_file(program_), new_program_);
    struct stat st {};
    ASSERT_EQ(::stat(program_.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission and special bits.
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    // A download file left beside the program would show up here.
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"tessellary"});
    // Running the file proves that it is complete and executable, beyond its bytes and mode being
    // right.
    EXPECT_EQ(run_program({program_.string()}, dir_.path()).out, "new\n");

    ASSERT_GE(events_->progress.size(), 2u);
    std::uint64_t previous = 0;
    for (const auto& p : events_->progress) {
        // Each report must exceed the one before, starting from 0, so a repeated or an empty
        // report fails.
        EXPECT_GT(p["downloaded"].get<std::uint64_t>(), previous);
        previous = p["downloaded"].get<std::uint64_t>();
        // The total is the package's size even though the first answer was a redirect.
        EXPECT_EQ(p["total"], new_program_.size());
    }
    EXPECT_EQ(previous, new_program_.size());
}

TEST_F(Updates, ADownloadWithoutContentLengthHasNoTotal) {
    publish("0.2.0", "/chunked", sign(new_program_));
    auto a = check_and_install();
    ASSERT_TRUE(a.result) << format_app_error(*a.error);
    ASSERT_FALSE(events_->progress.empty());
    for (const auto& p : events_->progress) EXPECT_TRUE(p["total"].is_null()) << p.dump();
    EXPECT_EQ(events_->progress.back()["downloaded"], new_program_.size());
    EXPECT_EQ(read_file(program_), new_program_);
}

// The request for the package starts a thread that takes the operation lock, and the package is
// sent only once the lock is held. The install therefore finishes while an operation runs: it
// replaces the file but must not restart. It must not wait for the lock either, since the lock is
// released only after the install has returned.
TEST_F(Updates, AnOperationStartedDuringTheDownloadLeavesTheRestartForLater) {
    publish("0.2.0", "/package", sign(new_program_));
    std::latch locked(1), release(1);
    std::thread operation;
    service_.before_package = [&] {
        operation = std::thread([&] {
            std::lock_guard lock(context_.state->operation_lock);
            locked.count_down();
            release.wait();
        });
        // Holds back the server's answer until the other thread really has the lock; otherwise the
        // install might finish first and restart.
        locked.wait();
    };
    auto a = check_and_install();
    // The release and the join come before the assertions, because an early return with a joinable
    // thread would end the whole process.
    release.count_down();
    operation.join();
    ASSERT_TRUE(a.result) << format_app_error(*a.error);
    EXPECT_EQ(*a.result, "restartLater");
    EXPECT_EQ(updater_->restarts, 0);
    EXPECT_EQ(read_file(program_), new_program_);
}

TEST_F(Updates, APackageThatFailsItsChecksNeverReplacesTheProgram) {
    auto other_key = make_signing_key(dir_ / "keys", "other");
    std::string good = sign(new_program_);
    std::string edited_comment = good;
    // Both texts are 13 characters long, so only the version changes and the signature keeps its
    // layout. The file's own signature still fits, so the check on the comment has to catch this.
    edited_comment.replace(edited_comment.find("version:0.2.0"), 13, "version:0.2.1");
    // Each case breaks one link: the file, the comment, the key, the version in a validly signed
    // comment, or the shape of the signature. `says` tells which check refused, so a case cannot
    // pass for another reason.
    struct Case {
        std::string name;
        std::string signature;
        std::string served;
        const char* says;
    } cases[] = {
        {"changed file", good, new_program_ + "tampered", "does not match its signature"},
        {"edited trusted comment", edited_comment, new_program_, "trusted comment does not match"},
        {"another key", sign(new_program_, "version:0.2.0", &other_key), new_program_, "not with the trusted key"},
        {"signed for another version", sign(new_program_, "version:0.1.9"), new_program_, "not for version 0.2.0"},
        {"no version in the comment", sign(new_program_, "timestamp:1"), new_program_, "not for version 0.2.0"},
        {"not a signature", "hello", new_program_, "four lines"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The inner block gives the lock back before publish(), which takes the same mutex and
            // would otherwise block on it forever.
            std::lock_guard lock(service_.mutex);
            service_.package = c.served;
        }
        publish("0.2.0", "/package", c.signature);
        // The check itself succeeds in every case, so it is the install that has to find the
        // fault.
        auto a = check_and_install();
        ASSERT_TRUE(a.error);
        EXPECT_EQ(a.error->message, "The update could not be installed.");
        ASSERT_TRUE(a.error->detail);
        EXPECT_NE(a.error->detail->find(c.says), std::string::npos) << *a.error->detail;
        expect_program_unchanged();
    }
}

TEST_F(Updates, DownloadsAreRefusedOverPlainHttpToOtherHostsAndBeyondTheSizeCap) {
    // The signature is right in all cases, so it cannot be the reason for a refusal.
    std::string signature = sign(new_program_);
    service_.server.Get("/away", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("http://updates.invalid/package");
    });
    auto capped = options();
    // Well below the 300020 bytes served. /package announces its size and /chunked does not, so
    // the cap has to hold in both situations.
    capped.max_package_bytes = 100000;
    use_updater(capped);
    struct Case {
        std::string path;
        const char* says;
    } cases[] = {
        {"/away", "refused to fetch http://updates.invalid/package"},
        {"/package", "larger than 100000 bytes"},
        {"/chunked", "larger than 100000 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        publish("0.2.0", c.path, signature);
        auto a = check_and_install();
        ASSERT_TRUE(a.error);
        EXPECT_NE(a.error->detail->find(c.says), std::string::npos) << *a.error->detail;
        expect_program_unchanged();
    }

    // The production rule: the loopback service's plain http is refused before any connection.
    auto production = options();
    production.allow_loopback_http = false;
    CurlUpdater strict(production);
    // The record is written by hand, since an updater with these options would refuse the
    // service's address at the check.
    UpdateRecord record{"0.2.0", "0.1.1", std::nullopt, std::nullopt, service_.url("/package"), signature};
    bool chunk_seen = false;
    auto installed = strict.download_and_install(record, [&](std::uint64_t, std::optional<std::uint64_t>) { chunk_seen = true; });
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().text.find("over https only"), std::string::npos) << installed.error().text;
    // No progress report may come, because the address is refused before anything is fetched.
    EXPECT_FALSE(chunk_seen);
    expect_program_unchanged();
}

// Restarting replaces the calling process, so it happens in a forked child that the test waits
// for. The script then reports, through a file, what it was started with.
TEST(Restart, RunsTheProgramInPlaceOfThisProcessWithTheSameArgumentsAndNoInheritedDescriptors) {
    TempDir dir;
    auto script = dir / "program";
    auto out = dir / "out";
    // Writes each argument followed by a bar, then appends the list of the shell's open
    // descriptors. The bar shows that "two words" arrived as one argument.
    write_file(script, "#!/bin/sh\nprintf '%s|' \"$@\" > \"" + out.string() + "\"\nls /proc/$$/fd >> \"" + out.string() + "\"\n");
    set_executable(script);
    int opened = ::open("/dev/null", O_RDONLY);
    // F_DUPFD returns the lowest free number from 200 up. Such a copy would normally survive an
    // exec, so it must be the restart that keeps it from the new program.
    int leaked = fcntl(opened, F_DUPFD, 200);  // a copy without close-on-exec, far from the shell's own
    ::close(opened);
    ASSERT_GE(leaked, 200);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        restart_program(script, {script.string(), "two words", "--serve"});
        // Reached only if the restart returns. The code 3 sets this apart from the script's own
        // exit with 0.
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ::close(leaked);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string text = read_file(out);
    ASSERT_TRUE(text.starts_with("two words|--serve|")) << text;
    std::vector<std::string> descriptors;
    std::string rest = text.substr(std::string("two words|--serve|").size());
    // Cuts off one line per round, so "0\n1\n2\n" gives three entries. Text after the last newline
    // would be dropped.
    for (std::size_t at; (at = rest.find('\n')) != std::string::npos; rest.erase(0, at + 1)) descriptors.push_back(rest.substr(0, at));
    // Whole entries are compared, so the number is not found as part of a longer one.
    EXPECT_EQ(std::count(descriptors.begin(), descriptors.end(), std::to_string(leaked)), 0) << text;

    // This one runs in the test process itself: a program that cannot be started makes the call
    // return its error text.
    EXPECT_NE(restart_program(dir / "missing", {}).find("could not be started"), std::string::npos);
}

}  // namespace
