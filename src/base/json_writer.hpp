// JSON text written directly, for results too large to build as nlohmann values first (ref
// listings, history pages). The text is byte for byte what the dispatcher's dump() gives for the
// same value (compact, non-ASCII kept as it is, invalid UTF-8 replaced). Usage:
//   JsonWriter w; w.begin_object(); w.key("id"); w.string(id); w.key("parents"); w.begin_array();
//   ... w.end_array(); w.end_object(); std::string text = w.take();
// Commas and colons are the writer's; the caller only keeps keys and values in their order.
#pragma once

#include <charconv>
#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tsl {

class JsonWriter {
public:
    void reserve(std::size_t bytes) { out_.reserve(bytes); }

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }

    // The key of the next value in the open object.
    void key(std::string_view name);

    void string(std::string_view text);
    void boolean(bool value);
    void null();
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    void number(T value) {
        separate();
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        out_.append(digits, end);
        comma_ = true;
    }
    // A value built with nlohmann, written as the dispatcher writes it.
    void value(const nlohmann::ordered_json& json);

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void separate() {
        if (comma_) out_.push_back(',');
    }
    void open(char bracket) {
        separate();
        out_.push_back(bracket);
        comma_ = false;
    }
    void close(char bracket) {
        out_.push_back(bracket);
        comma_ = true;
    }
    void append_quoted(std::string_view text);

    std::string out_;
    bool comma_ = false;  // whether the next key or value follows another in its container
};

// The JSON text of one value as the dispatcher writes it.
std::string json_text(const nlohmann::ordered_json& json);

}  // namespace tsl
