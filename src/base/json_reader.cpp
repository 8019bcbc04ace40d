/*
 * Reads JSON values into C++ types with error texts that say what was found and what was expected,
 * and parses JSON text under two extra rules: limited nesting and no repeated keys. The read
 * functions return either the value or a text made by the describing helpers. parse_json_strict
 * scans the raw text for depth first and only then runs the library's event parser over
 * StrictBuilder, which assembles the tree and keeps the reason when it stops.
 */
#include "base/json_reader.hpp"

#include <charconv>
#include <limits>

#include <fmt/format.h>

namespace tsl {

namespace {

// A string as the description quotes it: in double quotes, with backslash escapes for quotes,
// backslashes and control characters.
std::string quote_text(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, so that bytes from 0x80 up do not turn negative and pass the `c < 0x20` test.
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\0': out += "\\0"; continue;
            default: break;
        }
        if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\u{{{:x}}}", c);
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[++i]));  // C1 control
        } else {
            // Other bytes pass through one at a time, which leaves multi-byte UTF-8 characters
            // intact.
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

// The shortest text that reads back as the same double: plain decimals for moderate exponents
// (always with a fraction part, "5.0"), scientific notation beyond them ("1e300", "1.5e-7").
std::string float_text(double value) {
    char buffer[64];
    // Without a precision, to_chars gives the fewest digits that read back as the same double. The
    // value must be finite, as JSON numbers are, so that an "e" is always present below.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    std::string sign;
    if (text.starts_with('-')) {
        sign = "-";
        text.remove_prefix(1);
    }
    const std::size_t e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e)) {
        if (c != '.') digits += c;
    }
    int exponent = 0;
    std::string_view exp_text = text.substr(e + 1);
    // from_chars does not accept a leading plus sign, which to_chars writes for exponents of zero
    // and above.
    if (exp_text.starts_with('+')) exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

    const int length = static_cast<int>(digits.size());
    const int point = exponent + 1;  // digits before the decimal point
    // The number of zeros needed to fill up to the decimal point; negative when the point falls
    // inside or before the digits.
    const int k = point - length;
    std::string out = sign;
    if (k >= 0 && point <= 16) {
        // 1500 arrives as 1.5e+03: digits "15", point 4, k 2, giving "1500.0". The limit of 16
        // makes 1e15 plain and 1e16 scientific.
        out += digits + std::string(static_cast<std::size_t>(k), '0') + ".0";
    } else if (point > 0 && point <= 16) {
        // 12.5 arrives as 1.25e+01: digits "125", point 2, giving "12.5".
        out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    } else if (point > -5 && point <= 0) {
        // 0.00015 has digits "15" and point -3, so three zeros follow "0.". The smallest exponent
        // written this way is -5; 1e-6 has point -5 and goes to the scientific forms.
        out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (length == 1) {
        out += digits + "e" + std::to_string(point - 1);
    } else {
        // The first digit stands before the point here, so the printed exponent is point - 1, the
        // one that was parsed.
        out += digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(point - 1);
    }
    return out;
}

}  // namespace

std::string describe_json_value(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
        case nlohmann::json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
        // Kept apart from the signed case because values above the int64 maximum fit only the
        // unsigned type.
        case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case nlohmann::json::value_t::number_float: return fmt::format("floating point `{}`", float_text(value.get<double>()));
        case nlohmann::json::value_t::string: return quote_text(value.get_ref<const std::string&>()).insert(0, "string ");
        case nlohmann::json::value_t::array: return "sequence";
        case nlohmann::json::value_t::object: return "map";
        case nlohmann::json::value_t::binary: return "byte array";
        case nlohmann::json::value_t::discarded: break;
    }
    return "unit value";
}

std::string invalid_type_text(const nlohmann::json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected);
}

std::string invalid_value_text(const nlohmann::json& value, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", describe_json_value(value), expected);
}

std::string invalid_length_text(std::size_t length, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string missing_field_text(std::string_view name) { return fmt::format("missing field `{}`", name); }

JsonRead<std::string> read_json_string(const nlohmann::json& value) {
    if (!value.is_string()) return std::unexpected(invalid_type_text(value, "a string"));
    return value.get<std::string>();
}

JsonRead<bool> read_json_bool(const nlohmann::json& value) {
    if (!value.is_boolean()) return std::unexpected(invalid_type_text(value, "a boolean"));
    return value.get<bool>();
}

JsonRead<std::int64_t> read_json_i64(const nlohmann::json& value) {
    // is_number_integer is also true for unsigned values, hence the second test. The parser stores
    // non-negative integers as unsigned, so a plain 5 takes the next branch.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        // 9223372036854775808 has the right type but does not fit, so it is an invalid value; 5.0
        // is a float and falls through to invalid type.
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::unexpected(invalid_value_text(value, "i64"));
        }
        return static_cast<std::int64_t>(n);
    }
    return std::unexpected(invalid_type_text(value, "i64"));
}

JsonRead<std::vector<std::string>> read_json_strings(const nlohmann::json& value) {
    if (!value.is_array()) return std::unexpected(invalid_type_text(value, "a sequence"));
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        auto text = read_json_string(element);
        // The first element that is not a string ends the read; the strings collected so far are
        // dropped and the error does not tell the position.
        if (!text) return std::unexpected(std::move(text).error());
        out.push_back(std::move(*text));
    }
    return out;
}

namespace {

// Whether arrays and objects in the text nest at most `limit` deep, found without building
// anything; brackets inside strings do not count. A malformed text is left to the parser.
bool nests_within(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // With a limit of 2, "[[1]]" passes and "[[[" stops at the third bracket. A limit of 0
            // still admits plain values such as 5.
            if (++depth > limit) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The depth test above keeps a stray closing bracket from wrapping the unsigned count.
            --depth;
        }
    }
    return true;
}

// Builds the value from the parser's events like the library's own builder, but stops at the
// first object that names a key twice.
class StrictBuilder {
public:
    using json = nlohmann::json;

    // Returning false from an event stops the parser, and sax_parse then returns false.
    bool null() { return put(nullptr); }
    bool boolean(bool value) { return put(value); }
    bool number_integer(json::number_integer_t value) { return put(value); }
    bool number_unsigned(json::number_unsigned_t value) { return put(value); }
    bool number_float(json::number_float_t value, const json::string_t&) { return put(value); }
    bool string(json::string_t& value) { return put(std::move(value)); }
    bool binary(json::binary_t&) { return false; }  // never in JSON text

    bool start_object(std::size_t) { return open(json::object()); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(json::string_t& name) {
        json& object = *open_.back();
        // Only keys of the outermost object are remembered. For {"a":{"b":1,"b":2}} the refusal
        // names member "a" with the message "duplicate field `b`"; when the root is an array, the
        // member stays empty.
        if (open_.size() == 1) member_ = name;
        if (object.contains(name)) {
            refusal_ = {member_, fmt::format("duplicate field `{}`", name)};
            return false;
        }
        // Indexing creates the key with a null value, which the next value event overwrites
        // through slot_.
        slot_ = &object[name];
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        refusal_ = {{}, "the text is not valid JSON"};
        return false;
    }

    // Moves the tree out, so it may be called once, after a successful parse.
    json take() { return std::move(root_); }
    const JsonRefusal& refusal() const { return refusal_; }

private:
    // Places a value where the parser is: the root, the next element of an array, or the slot
    // of the key just read. Pointers into open containers stay valid: a container only grows
    // while it is the innermost one.
    json* place(json value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        json& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        *slot_ = std::move(value);
        return slot_;
    }
    bool put(json value) {
        place(std::move(value));
        return true;
    }
    bool open(json container) {
        // The container goes into the tree while still empty and is filled in place, so closing it
        // only has to drop the pointer.
        open_.push_back(place(std::move(container)));
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    json root_;
    // The path from the root to the innermost open container. The pointers can lead into root_, so
    // the builder must stay where it is during a parse.
    std::vector<json*> open_;
    // Valid from a key to its value. Keys of a nested object overwrite it, which does no harm, as
    // the outer object reads a new key before its next value.
    json* slot_ = nullptr;
    std::string member_;  // the outermost object's key being read
    JsonRefusal refusal_;
};

}  // namespace

std::expected<nlohmann::json, JsonRefusal> parse_json_strict(std::string_view text, std::size_t max_depth) {
    if (!nests_within(text, max_depth)) {
        // The scan does not track keys, so this refusal carries no member name.
        return std::unexpected(JsonRefusal{{}, fmt::format("the value nests deeper than {} levels", max_depth)});
    }
    StrictBuilder builder;
    // The parser also refuses text left over after the value, such as "1 2". A false result
    // follows key or parse_error, and both store the refusal before they stop.
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &builder)) return std::unexpected(builder.refusal());
    return builder.take();
}

}  // namespace tsl
