// The configuration list reader: git's boolean rules, the last entry winning, bare keys.
#include <gtest/gtest.h>

#include "repository/config_list.hpp"

using namespace tsl;

TEST(GitConfigList, BooleansFollowGitsRulesAndTheLastEntryWins) {
    struct Case {
        std::optional<std::string> value;
        std::optional<bool> expected;
    };
    // A key with no value at all is true, but an empty value is false. Numbers are true unless
    // zero, also with a unit: 3k is true and 0g false. Anything else, such as 1x or k, gives no
    // answer.
    for (const auto& c : {Case{std::nullopt, true}, Case{"true", true}, Case{"YES", true}, Case{"On", true},
                          Case{"1", true}, Case{"-2", true}, Case{"3k", true}, Case{"", false}, Case{"false", false},
                          Case{"No", false}, Case{"off", false}, Case{"0", false}, Case{"0g", false},
                          Case{"maybe", std::nullopt}, Case{"1x", std::nullopt}, Case{"k", std::nullopt}}) {
        EXPECT_EQ(parse_git_bool(c.value), c.expected) << c.value.value_or("(bare)");
    }

    // Each entry ends with a NUL, and its first line feed parts key from value. The NULs are added
    // as characters because one inside a literal would cut it short.
    const std::string bytes = std::string("rerere.enabled\ntrue") + '\0' + "core.sparsecheckout" + '\0' +
                              "rerere.enabled\noff" + '\0' + "merge.renormalize\nperhaps" + '\0';
    const GitConfigList list(bytes);
    EXPECT_EQ(list.flag("rerere.enabled").value(), false);
    EXPECT_EQ(list.flag("core.sparsecheckout").value(), true);
    EXPECT_EQ(list.flag("merge.absent").value(), false);
    const auto bare = list.last("core.sparsecheckout");
    ASSERT_TRUE(bare.has_value());
    // The outer optional says the key is present, the inner one that it has no value.
    EXPECT_FALSE(bare->has_value());
    const auto refused = list.flag("merge.renormalize");
    // A value that is no boolean is an error, not a silent false.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::GitFailed);
}
