#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/json_writer.hpp"

using namespace tsl;
using Json = nlohmann::ordered_json;

namespace {

std::string written(std::string_view text) {
    JsonWriter w;
    w.string(text);
    return w.take();
}

}  // namespace

TEST(JsonWriter, StringsAreEscapedExactlyAsTheDispatcherWritesThem) {
    std::string every_control;
    for (int c = 0; c < 0x20; ++c) every_control.push_back(static_cast<char>(c));
    const std::vector<std::string> cases = {
        "",
        "plain ascii text",
        every_control,
        std::string("nul\0inside", 10),
        "quote \" backslash \\ slash / delete \x7f",
        "\b\t\n\f\r",
        "U+2028 \xe2\x80\xa8 U+2029 \xe2\x80\xa9",
        "non-ASCII: \xc3\xa9t\xc3\xa9, \xe6\x97\xa5\xe6\x9c\xac, \xf0\x9f\x98\x80, \xef\xbf\xbd",
        // Not UTF-8: lone continuation, truncated sequences, overlong, surrogate, beyond U+10FFFF.
        "lone \x80 byte",
        "truncated \xe6\x97 at end \xe6",
        "overlong \xc0\xaf and \xe0\x80\xaf",
        "surrogate \xed\xa0\x80 half",
        "too high \xf4\x90\x80\x80",
        "\xff\xfe mixed \" with \n escapes \xc3",
        std::string(3000, 'x') + "\x01" + std::string(3000, 'y'),
    };
    for (const auto& text : cases) {
        EXPECT_EQ(written(text), json_text(Json(text))) << "bytes: " << Json(text).dump(-1, ' ', true, Json::error_handler_t::replace);
    }
}

TEST(JsonWriter, NestedValuesMatchTheDispatchersText) {
    Json expected(Json::value_t::object);
    expected["name"] = "x";
    expected["list"] = Json::array({1, -2, Json::array(), Json::object(), nullptr, true, false});
    expected["min"] = std::numeric_limits<std::int64_t>::min();
    expected["max"] = std::numeric_limits<std::uint64_t>::max();
    expected["small"] = std::uint32_t{4000000000u};
    expected["built"] = Json{{"b", 1}, {"a", Json::array({"\n"})}};
    expected["empty"] = Json::object();

    JsonWriter w;
    w.begin_object();
    w.key("name");
    w.string("x");
    w.key("list");
    w.begin_array();
    w.number(1);
    w.number(-2);
    w.begin_array();
    w.end_array();
    w.begin_object();
    w.end_object();
    w.null();
    w.boolean(true);
    w.boolean(false);
    w.end_array();
    w.key("min");
    w.number(std::numeric_limits<std::int64_t>::min());
    w.key("max");
    w.number(std::numeric_limits<std::uint64_t>::max());
    w.key("small");
    w.number(std::uint32_t{4000000000u});
    w.key("built");
    w.value(expected["built"]);
    w.key("empty");
    w.begin_object();
    w.end_object();
    w.end_object();
    EXPECT_EQ(w.take(), json_text(expected));
}
