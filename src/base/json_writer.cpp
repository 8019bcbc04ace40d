/*
 * Appends JSON tokens to one growing string. A key or value first writes the comma owed by its
 * predecessor, then sets comma_ for its successor; a key clears it, so that its value follows the
 * colon directly. Nesting and the pairing of keys with values are not checked, so the order of
 * calls alone decides whether the text is well formed.
 */
#include "base/json_writer.hpp"

#include "base/text.hpp"

namespace tsl {

// An indent of -1 gives the compact form. The library's default error handler would throw on a
// string that is not UTF-8.
std::string json_text(const nlohmann::ordered_json& json) {
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void JsonWriter::key(std::string_view name) {
    separate();
    append_quoted(name);
    out_.push_back(':');
    comma_ = false;
}

void JsonWriter::string(std::string_view text) {
    separate();
    append_quoted(text);
    comma_ = true;
}

void JsonWriter::boolean(bool value) {
    separate();
    out_.append(value ? "true" : "false");
    comma_ = true;
}

void JsonWriter::null() {
    separate();
    out_.append("null");
    comma_ = true;
}

void JsonWriter::value(const nlohmann::ordered_json& json) {
    separate();
    out_.append(json_text(json));
    comma_ = true;
}

void JsonWriter::append_quoted(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    const std::size_t start = out_.size();
    out_.push_back('"');
    bool non_ascii = false;
    // For a"b the quote at index 1 flushes the a and moves run to 2; the b goes out after the
    // loop.
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x80) {
            non_ascii = true;
            continue;
        }
        if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
        out_.append(text.data() + run, i - run);
        run = i + 1;
        out_.push_back('\\');
        switch (byte) {
            case '\b': out_.push_back('b'); break;
            case '\t': out_.push_back('t'); break;
            case '\n': out_.push_back('n'); break;
            case '\f': out_.push_back('f'); break;
            case '\r': out_.push_back('r'); break;
            case '"': out_.push_back('"'); break;
            case '\\': out_.push_back('\\'); break;
            default:
                out_.append("u00");
                out_.push_back(kHex[byte >> 4]);
                out_.push_back(kHex[byte & 0xf]);
        }
    }
    // Text that is not UTF-8 takes the library's own replacement, so the bytes stay its bytes.
    if (non_ascii && !is_valid_utf8(text)) {
        // Drops the opening quote and everything escaped so far, because json_text writes the
        // whole string again with its quotes.
        out_.resize(start);
        out_.append(json_text(nlohmann::ordered_json(std::string(text))));
        return;
    }
    out_.append(text.data() + run, text.size() - run);
    out_.push_back('"');
}

}  // namespace tsl
