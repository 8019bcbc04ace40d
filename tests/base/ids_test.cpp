#include <gtest/gtest.h>

#include <set>

#include "base/ids.hpp"

using namespace tsl;

TEST(Ids, UuidsAreRandomVersionFourInLowercaseHex) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = new_uuid();
        ASSERT_EQ(id.size(), 32u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
        EXPECT_EQ(id[12], '4') << id;
        EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(Ids, ClocksAgree) {
    const std::int64_t seconds = unix_seconds_now();
    const std::int64_t millis = unix_millis_now();
    EXPECT_GT(seconds, 1700000000);
    EXPECT_LE(seconds * 1000, millis);
    EXPECT_LT(millis - seconds * 1000, 5000);
}
