// The keyring token store against a real Secret Service: scripts/test-suites/window runs these
// inside a throw-away D-Bus session with an unlocked gnome-keyring (TSL_KEYRING_SESSION=1).
#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>

#include "shell/secret_token_store.hpp"

using namespace tsl;

TEST(KeyringTokenStore, SavesReplacesLoadsAndRemovesTheToken) {
    if (!std::getenv("TSL_KEYRING_SESSION")) GTEST_SKIP() << "needs the keyring session of scripts/test-suites/window";
    KeyringTokenStore store("github.com");
    KeyringTokenStore other_host("github.example");
    auto empty = store.load();
    ASSERT_TRUE(empty.has_value()) << format_app_error(empty.error());
    EXPECT_FALSE(*empty);
    ASSERT_TRUE(store.remove().has_value());  // nothing there is fine

    for (auto [target, token] : {std::pair{&store, "gho_first"}, {&store, "gho_second"}, {&other_host, "gho_elsewhere"}}) {
        auto saved = target->save(token);
        ASSERT_TRUE(saved.has_value()) << token << ": " << format_app_error(saved.error());
    }
    EXPECT_EQ(store.load(), Result<std::optional<std::string>>(std::optional<std::string>("gho_second")));

    ASSERT_TRUE(store.remove().has_value());
    EXPECT_EQ(store.load(), Result<std::optional<std::string>>(std::optional<std::string>()));
    EXPECT_EQ(other_host.load(), Result<std::optional<std::string>>(std::optional<std::string>("gho_elsewhere")));
}
