#include <gtest/gtest.h>

#include "core/command_args.hpp"

using namespace tsl;
using nlohmann::json;

namespace {

template <class T>
std::string rejection_of(const ArgResult<T>& result) {
    return result ? std::string("<accepted>") : result.error().text;
}

}  // namespace

TEST(CommandArgs, RequiredValuesAreReadOrRejectedWithTheShellTexts) {
    const json args = json::parse(R"({
        "name": "main", "count": 5, "negative": -2, "flag": true, "none": null, "fraction": 2.0,
        "huge": 18446744073709551615, "words": ["a", "b"], "mixed": ["a", 3],
        "path": {"display": "a"}, "paths": [["a"], {"display": "b", "rawHex": "62"}], "badPaths": [[]],
        "quote": "say \"hi\"\n"
    })");
    const CommandArgs a("demo_command", args);

    EXPECT_EQ(a.text("name"), "main");
    EXPECT_EQ(a.integer("count"), 5);
    EXPECT_EQ(a.integer("negative"), -2);
    EXPECT_EQ(a.boolean("flag"), true);
    EXPECT_EQ(a.texts("words"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(a.repo_path("path"), (RepoPath{"a", std::nullopt}));
    EXPECT_EQ(a.repo_paths("paths"), (std::vector<RepoPath>{{"a", std::nullopt}, {"b", "62"}}));
    EXPECT_EQ(a.value("none"), json(nullptr));

    struct Case {
        std::string got;
        const char* expected;
    };
    const Case cases[] = {
        {rejection_of(a.text("absent")), "command demo_command missing required key absent"},
        {rejection_of(a.value("absent")), "command demo_command missing required key absent"},
        {rejection_of(a.repo_paths("absent")), "command demo_command missing required key absent"},
        {rejection_of(a.text("count")), "invalid args `count` for command `demo_command`: invalid type: integer `5`, expected a string"},
        {rejection_of(a.text("none")), "invalid args `none` for command `demo_command`: invalid type: null, expected a string"},
        {rejection_of(a.boolean("quote")), "invalid args `quote` for command `demo_command`: invalid type: string \"say \\\"hi\\\"\\n\", expected a boolean"},
        {rejection_of(a.boolean("name")), "invalid args `name` for command `demo_command`: invalid type: string \"main\", expected a boolean"},
        {rejection_of(a.integer("fraction")), "invalid args `fraction` for command `demo_command`: invalid type: floating point `2.0`, expected i64"},
        {rejection_of(a.integer("huge")), "invalid args `huge` for command `demo_command`: invalid value: integer `18446744073709551615`, expected i64"},
        {rejection_of(a.integer("words")), "invalid args `words` for command `demo_command`: invalid type: sequence, expected i64"},
        {rejection_of(a.texts("path")), "invalid args `path` for command `demo_command`: invalid type: map, expected a sequence"},
        {rejection_of(a.texts("mixed")), "invalid args `mixed` for command `demo_command`: invalid type: integer `3`, expected a string"},
        {rejection_of(a.repo_path("name")), "invalid args `name` for command `demo_command`: invalid type: string \"main\", expected struct RepoPath"},
        {rejection_of(a.repo_paths("badPaths")), "invalid args `badPaths` for command `demo_command`: invalid length 0, expected struct RepoPath with 2 elements"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(CommandArgs, OptionalValuesTreatMissingAndNullAlike) {
    const json args = json::parse(R"({"none": null, "name": "x", "count": 3, "flag": false})");
    const CommandArgs a("demo_command", args);
    EXPECT_EQ(a.optional_text("absent").value(), std::optional<std::string>());
    EXPECT_EQ(a.optional_text("none").value(), std::optional<std::string>());
    EXPECT_EQ(a.optional_text("name").value(), std::optional<std::string>("x"));
    EXPECT_EQ(a.optional_integer("none").value(), std::optional<std::int64_t>());
    EXPECT_EQ(a.optional_integer("count").value(), std::optional<std::int64_t>(3));
    EXPECT_EQ(a.optional_boolean("flag").value(), std::optional<bool>(false));
    EXPECT_EQ(a.optional_value("none").value(), std::optional<json>());
    EXPECT_EQ(a.optional_value("count").value(), std::optional<json>(json(3)));
    EXPECT_EQ(rejection_of(a.optional_text("count")),
              "invalid args `count` for command `demo_command`: invalid type: integer `3`, expected a string");
    EXPECT_EQ(rejection_of(a.optional_boolean("name")),
              "invalid args `name` for command `demo_command`: invalid type: string \"x\", expected a boolean");
}

TEST(JsonReader, FloatsAreWrittenInTheShortestReadableForm) {
    struct Case {
        double value;
        const char* expected;
    };
    const Case cases[] = {
        {1.5, "floating point `1.5`"},       {5.0, "floating point `5.0`"},
        {0.0, "floating point `0.0`"},       {-0.25, "floating point `-0.25`"},
        {1e300, "floating point `1e300`"},   {1.25e-7, "floating point `1.25e-7`"},
        {0.001, "floating point `0.001`"},   {123456.0, "floating point `123456.0`"},
        {1e16, "floating point `1e16`"},     {1e15, "floating point `1000000000000000.0`"},
    };
    for (const auto& c : cases) {
        const json args{{"v", c.value}};
        const CommandArgs a("c", args);
        EXPECT_EQ(rejection_of(a.text("v")), std::string("invalid args `v` for command `c`: invalid type: ") + c.expected + ", expected a string");
    }
}
