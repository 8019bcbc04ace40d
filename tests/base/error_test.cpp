#include <gtest/gtest.h>

#include "base/error.hpp"

using namespace tsl;

TEST(Redaction, FollowsTheUrlRules) {
    struct Case {
        const char* input;
        const char* expected;
    };
    const Case cases[] = {
        {"no url here", "no url here"},
        {"ends with ://", "ends with ://"},
        {"https://github.com/a/b", "https://github.com/a/b"},
        {"https://github.com/a@b/c", "https://github.com/a@b/c"},
        {"https://user:tok@github.com/a/b", "https://[redacted]@github.com/a/b"},
        {"https://a@b@host/x", "https://[redacted]@host/x"},
        {"'https://u:p@h/x' and \"https://u@h\"", "'https://[redacted]@h/x' and \"https://[redacted]@h\""},
        {"fatal: https://u@h1/x then ssh://k@h2:22/y", "fatal: https://[redacted]@h1/x then ssh://[redacted]@h2:22/y"},
        {"https://u\xC2\xA0https://v@w", "https://u\xC2\xA0https://[redacted]@w"},
        {"https://u\nhttps://v@w/", "https://u\nhttps://[redacted]@w/"},
        {"https://host?q=1@x/y", "https://[redacted]@x/y"},
        {"git@github.com:a/b.git", "git@github.com:a/b.git"},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_credentials(c.input), c.expected) << c.input;
}

TEST(ErrorDetail, BlankTextKeepsTheErrorAsItWas) {
    auto base = with_detail(make_error(ErrorKind::GitFailed, "Git reported an error."), "earlier");
    EXPECT_EQ(with_detail(base, "  \n \r\n ").detail, "earlier");
    EXPECT_EQ(with_detail(base, "https://u:p@h/x").detail, "https://[redacted]@h/x");
}

TEST(ErrorDetail, IoErrorCarriesTheSystemText) {
    auto error = io_error("Could not start Git.", ENOENT);
    EXPECT_EQ(error.kind, ErrorKind::Io);
    EXPECT_TRUE(error.recovery.empty());
    EXPECT_EQ(error.detail, "No such file or directory (os error 2)");
}

TEST(ErrorForms, JsonLeavesOutAbsentFieldsAndDisplayNamesTheKind) {
    auto plain = make_error(ErrorKind::Timeout, "Git took too long to respond and was stopped.");
    EXPECT_EQ(error_to_json(plain).dump(),
              R"({"kind":"timeout","message":"Git took too long to respond and was stopped."})");
    EXPECT_EQ(format_app_error(plain), "Timeout: Git took too long to respond and was stopped.");

    auto full = with_detail(make_error(ErrorKind::UnsafeRepository, "m", {"h"}), "d");
    EXPECT_EQ(error_to_json(full).dump(), R"({"kind":"unsafeRepository","message":"m","detail":"d","recovery":["h"]})");
    EXPECT_EQ(format_app_error(full), "UnsafeRepository: m (d)");
}

namespace {
Result<int> half(int v) {
    if (v % 2) return fail(ErrorKind::InvalidInput, "odd");
    return v / 2;
}
Result<int> quarter(int v) {
    int h = TRY(half(v));
    return TRY(half(h));
}
}  // namespace

TEST(ErrorForms, TryPropagatesTheFirstError) {
    EXPECT_EQ(quarter(8).value(), 2);
    EXPECT_EQ(quarter(6).error().message, "odd");
}
