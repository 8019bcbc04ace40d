// The updater facility: reads the update manifest over HTTPS with libcurl, downloads a release's
// package (the program file itself) with progress, checks its minisign signature against the
// build's public key, puts it atomically in place of the program file and restarts the program.
//   CurlUpdater updater(options);    // options.public_key: the build setting (empty: no updates)
//   updater.check(address) / updater.download_and_install(record, on_chunk) / updater.restart()
// Addresses must be https (plain http only to a loopback host, and only when a test allows it);
// redirects are followed by hand, at most 5, each target checked by the same rule. The package
// is written to a temporary file beside the program file, synced, verified (file signature,
// trusted comment and its "version:<version>" word) before it is renamed over the program file
// with the old file's permission bits. The manifest format is in updates/manifest.hpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "updates/commands.hpp"

namespace tsl {

struct UpdaterOptions {
    std::string public_key;              // minisign key line ("RW…"); empty: nothing is installed
    std::filesystem::path program;       // the file an install replaces
    std::vector<std::string> arguments;  // the restart's argument vector, argv[0] first
    std::string current_version;         // the running version
    std::string platform;                // the manifest's key for this machine
    bool allow_loopback_http = false;    // tests: plain http to 127.0.0.0/8, localhost or [::1]
    std::uint64_t max_manifest_bytes = 1u << 20;
    std::uint64_t max_package_bytes = 512ull << 20;
    long connect_timeout_seconds = 30;
    long stall_timeout_seconds = 60;     // a transfer slower than 1 byte/s for this long fails
    long manifest_timeout_seconds = 60;  // each request of a manifest check, start to end
};

// The updater of this program: the build's key, /proc/self/exe, this process's arguments.
UpdaterOptions program_updater_options(int argc, char** argv);

class CurlUpdater : public Updater {
public:
    explicit CurlUpdater(UpdaterOptions options);

    UpdaterResult<void> accept_endpoint(std::string_view endpoint) override;
    UpdaterResult<std::optional<UpdateRecord>> check(std::string_view endpoint) override;
    UpdaterResult<void> download_and_install(const UpdateRecord& update, const ChunkCallback& on_chunk) override;
    UpdaterError restart() override;

    const UpdaterOptions& options() const { return options_; }

private:
    UpdaterOptions options_;
};

// Whether the updater may fetch this address: https, or http to a loopback host when allowed.
bool update_address_allowed(std::string_view address, bool allow_loopback_http);

// Replaces this process with `program` run with `arguments` (the environment kept, every
// descriptor above standard error closed); returns only when that failed, with the reason.
std::string restart_program(const std::filesystem::path& program, const std::vector<std::string>& arguments);

}  // namespace tsl
