#include "support/signing.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace tsl::testing {
namespace {

void check(const RunResult& run, std::string_view what) {
    if (run.status == 0) return;
    ADD_FAILURE() << what << " failed: " << run.err << run.out;
    throw std::runtime_error(std::string(what) + " failed");
}

}  // namespace

SigningKey make_signing_key(const std::filesystem::path& folder, std::string_view name) {
    std::filesystem::create_directories(folder);
    auto pub = folder / (std::string(name) + ".pub");
    auto key = folder / (std::string(name) + ".key");
    check(run_program({"minisign", "-G", "-W", "-p", pub.string(), "-s", key.string()}, folder), "minisign -G");
    std::string text = read_file(pub);
    auto first_end = text.find('\n');
    std::string line = text.substr(first_end + 1);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return SigningKey{line, key};
}

std::string sign_file(const SigningKey& key, const std::filesystem::path& file, std::string_view trusted_comment,
                      bool legacy) {
    auto out = file.string() + ".minisig";
    std::vector<std::string> argv{"minisign", "-S", "-s", key.secret_key.string(), "-m", file.string(),
                                  "-x", out, "-t", std::string(trusted_comment)};
    if (legacy) argv.push_back("-l");
    check(run_program(argv, file.parent_path()), "minisign -S");
    return read_file(out);
}

}  // namespace tsl::testing
