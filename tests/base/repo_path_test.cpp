#include <gtest/gtest.h>

#include "base/repo_path.hpp"

using namespace tsl;
using nlohmann::json;

TEST(RepoPath, BytesBecomeARecordAndComeBackExactly) {
    struct Case {
        std::string bytes;
        std::string display;
        std::optional<std::string> raw_hex;
    };
    const Case cases[] = {
        {"src/a b.txt", "src/a b.txt", std::nullopt},
        {"d\xC3\xA9j\xC3\xA0/vu", "d\xC3\xA9j\xC3\xA0/vu", std::nullopt},
        {"f\x80", "f\xEF\xBF\xBD", "6680"},
        {"a\xFF", "a\xEF\xBF\xBD", "61ff"},
    };
    for (const auto& c : cases) {
        const RepoPath path = repo_path_from_bytes(c.bytes);
        EXPECT_EQ(path.display, c.display) << c.bytes;
        EXPECT_EQ(path.raw_hex, c.raw_hex) << c.bytes;
        EXPECT_EQ(repo_path_bytes(path), c.bytes);
    }
}

TEST(RepoPath, RecordsThatCouldLeaveTheRepositoryAreRefused) {
    struct Case {
        std::string display;
        std::optional<std::string> raw_hex;
        std::optional<std::string> bytes;  // none: refused
    };
    const Case cases[] = {
        {"ignored", "66AB", std::string("\x66\xAB")},
        {"ignored", "6G", std::nullopt},
        {"ignored", "abc", std::nullopt},
        {"ignored", "", std::nullopt},
        {"ignored", "6100", std::nullopt},
        {"ignored", "2f6574632f706173737764", std::nullopt},  // /etc/passwd
        {"", std::nullopt, std::nullopt},
        {"/etc/passwd", std::nullopt, std::nullopt},
        {"a/../b", std::nullopt, std::nullopt},
        {"..", std::nullopt, std::nullopt},
        {"a/..", std::nullopt, std::nullopt},
        {"../a", std::nullopt, std::nullopt},
        {"./a", std::nullopt, "./a"},
        {"a/./b", std::nullopt, "a/./b"},
        {"a//b", std::nullopt, "a//b"},
        {"a/", std::nullopt, "a/"},
        {"...", std::nullopt, "..."},
        {"a/..b", std::nullopt, "a/..b"},
    };
    for (const auto& c : cases) {
        auto bytes = repo_path_bytes(RepoPath{c.display, c.raw_hex});
        if (c.bytes) {
            EXPECT_EQ(bytes, *c.bytes) << c.display << " " << c.raw_hex.value_or("-");
        } else {
            ASSERT_FALSE(bytes.has_value()) << c.display << " " << c.raw_hex.value_or("-");
            EXPECT_EQ(bytes.error(), make_error(ErrorKind::InvalidInput, "Invalid repository path."));
        }
    }
}

TEST(RepoPath, JsonFormLeavesOutAbsentRawHex) {
    EXPECT_EQ(repo_path_to_json(repo_path_from_bytes("src/main.c")).dump(), R"({"display":"src/main.c"})");
    EXPECT_EQ(repo_path_to_json(repo_path_from_bytes("a\xFF")).dump(), "{\"display\":\"a\xEF\xBF\xBD\",\"rawHex\":\"61ff\"}");
}

TEST(RepoPath, JsonReaderAcceptsObjectsAndArraysAndDescribesRefusals) {
    struct Case {
        const char* input;
        std::optional<RepoPath> path;
        const char* refusal;
    };
    const Case cases[] = {
        {R"({"display":"a"})", RepoPath{"a", std::nullopt}, ""},
        {R"({"display":"a","rawHex":null,"extra":1})", RepoPath{"a", std::nullopt}, ""},
        {R"({"display":"a","rawHex":"61"})", RepoPath{"a", "61"}, ""},
        {R"(["a"])", RepoPath{"a", std::nullopt}, ""},
        {R"(["a",null])", RepoPath{"a", std::nullopt}, ""},
        {R"(["a","61"])", RepoPath{"a", "61"}, ""},
        {R"({})", std::nullopt, "missing field `display`"},
        {R"({"rawHex":"61"})", std::nullopt, "missing field `display`"},
        {R"({"display":5})", std::nullopt, "invalid type: integer `5`, expected a string"},
        {R"({"display":null})", std::nullopt, "invalid type: null, expected a string"},
        {R"({"display":"a","rawHex":false})", std::nullopt, "invalid type: boolean `false`, expected a string"},
        {R"([])", std::nullopt, "invalid length 0, expected struct RepoPath with 2 elements"},
        {R"(["a","61","x"])", std::nullopt, "invalid length 3, expected fewer elements in array"},
        {R"([1.5])", std::nullopt, "invalid type: floating point `1.5`, expected a string"},
        {R"(["a",[]])", std::nullopt, "invalid type: sequence, expected a string"},
        {R"("a/b")", std::nullopt, "invalid type: string \"a/b\", expected struct RepoPath"},
        {R"(null)", std::nullopt, "invalid type: null, expected struct RepoPath"},
        {R"(-3)", std::nullopt, "invalid type: integer `-3`, expected struct RepoPath"},
        {R"(true)", std::nullopt, "invalid type: boolean `true`, expected struct RepoPath"},
    };
    for (const auto& c : cases) {
        auto read = repo_path_from_json(json::parse(c.input));
        if (c.path) {
            EXPECT_EQ(read, *c.path) << c.input;
        } else {
            ASSERT_FALSE(read.has_value()) << c.input;
            EXPECT_EQ(read.error(), c.refusal) << c.input;
        }
    }
}
