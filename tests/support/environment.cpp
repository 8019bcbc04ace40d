// The whole test process runs git without the machine's own configuration: no system or global
// config, a throw-away HOME, a fixed identity and the C locale. Code under test inherits this
// environment through the git runner, exactly as the program inherits the user's.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace {

class GitTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tsl-home-XXXXXX";
        if (mkdtemp(pattern.data())) home_ = pattern;
        setenv("HOME", home_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home_ + "/.config").c_str(), 1);
        setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
        setenv("GIT_AUTHOR_NAME", "Test Author", 1);
        setenv("GIT_AUTHOR_EMAIL", "author@example.com", 1);
        setenv("GIT_COMMITTER_NAME", "Test Committer", 1);
        setenv("GIT_COMMITTER_EMAIL", "committer@example.com", 1);
        setenv("LC_ALL", "C", 1);
        for (const char* name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_CONFIG_COUNT"}) unsetenv(name);
    }
    void TearDown() override {
        std::error_code ec;
        if (!home_.empty()) std::filesystem::remove_all(home_, ec);
    }

private:
    std::string home_;
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new GitTestEnvironment);

}  // namespace
