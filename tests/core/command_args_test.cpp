#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "base/json_reader.hpp"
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

namespace {

std::string nested(std::size_t levels, std::string_view inner = "") {
    return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

// Allocations made on this thread while counting is on, to show that a refusal built nothing.
thread_local bool t_counting = false;
thread_local std::size_t t_allocations = 0;

}  // namespace

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // the pair below is malloc and free

void* operator new(std::size_t size) {
    if (t_counting) ++t_allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

TEST(CallArguments, TheTextMustBeOneObjectWithoutRepeatedKeysAndShallowNesting) {
    struct Case {
        std::string text;
        const char* rejection;  // null: accepted
    };
    const std::string deep = nested(kMaxJsonDepth);  // with the object around it: one level too many
    const Case cases[] = {
        {"", nullptr},
        {R"({"repositoryId": "r", "target": {"kind": "branch", "name": "main"}})", nullptr},
        {R"({"a": {"kind": 1}, "b": {"kind": 2}, "c": [{"kind": 1}, {"kind": 2}]})", nullptr},
        {R"({"text": ")" + std::string(100, '[') + R"(\"{"})", nullptr},
        {R"({"v": )" + nested(kMaxJsonDepth - 1) + "}", nullptr},
        {R"({"name": "a", "name": "b"})", "invalid args `name` for command `demo`: duplicate field `name`"},
        {R"({"target": {"kind": "checkpoint", "id": "x", "kind": "branch"}})",
         "invalid args `target` for command `demo`: duplicate field `kind`"},
        {R"({"paths": [[{"a": 1}], [{"display": "x", "display": "y"}]]})",
         "invalid args `paths` for command `demo`: duplicate field `display`"},
        {R"({"v": )" + deep + "}", "invalid args for command `demo`: the value nests deeper than 32 levels"},
        {"[1]", "invalid args for command `demo`: the arguments are not a JSON object"},
        {"\"text\"", "invalid args for command `demo`: the arguments are not a JSON object"},
        {R"({"a": 1)", "invalid args for command `demo`: the text is not valid JSON"},
        {R"({"a": 1} {})", "invalid args for command `demo`: the text is not valid JSON"},
    };
    for (const auto& c : cases) {
        auto read = read_call_arguments("demo", c.text);
        if (!c.rejection) {
            EXPECT_TRUE(read.has_value()) << c.text << ": " << (read ? "" : read.error().text);
        } else {
            EXPECT_EQ(read ? std::string("<accepted>") : read.error().text, c.rejection) << c.text;
        }
    }
    auto read = read_call_arguments("demo", R"({"target": {"kind": "branch", "names": ["a", "b"]}, "n": 1})");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, json::parse(R"({"target": {"kind": "branch", "names": ["a", "b"]}, "n": 1})"));
}

TEST(CallArguments, ADeeplyNestedBodyIsRefusedWithoutBuildingAnyValue) {
    const std::string body = R"({"v": )" + nested(500'000) + "}";
    t_allocations = 0;
    t_counting = true;
    auto read = read_call_arguments("demo", body);
    t_counting = false;
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().text, "invalid args for command `demo`: the value nests deeper than 32 levels");
    EXPECT_LE(t_allocations, 2u);  // the refusal's text
}
