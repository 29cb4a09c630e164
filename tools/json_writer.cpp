/*
 * Builds one JSON document by appending to text_, with needComma_ recording whether the next value
 * needs a separating comma. Every value writer and each Begin call goes through BeforeValue first,
 * and each value or End call leaves needComma_ set for the next sibling. Begin calls and Key clear
 * it, so that nothing comes between an opening bracket or a colon and what follows. The writer
 * does not check nesting, so callers must pair each Begin with its End and write a Key before each
 * value in an object.
 */
#include "json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>

// For example, in an array of 1 and 2, writing 1 leaves needComma_ true, so 2 is preceded by a
// comma, giving [1,2].
void JsonWriter::BeforeValue() {
    if (needComma_) text_ += ',';
    needComma_ = true;
}

JsonWriter& JsonWriter::BeginObject() {
    BeforeValue();
    text_ += '{';
    needComma_ = false;
    return *this;
}

// Calls no BeforeValue, since a closing brace never takes a comma before it.
JsonWriter& JsonWriter::EndObject() {
    text_ += '}';
    needComma_ = true;
    return *this;
}

JsonWriter& JsonWriter::BeginArray() {
    BeforeValue();
    text_ += '[';
    needComma_ = false;
    return *this;
}

JsonWriter& JsonWriter::EndArray() {
    text_ += ']';
    needComma_ = true;
    return *this;
}

// Goes through String, so a key is escaped like any text and gets its own leading comma.
JsonWriter& JsonWriter::Key(const std::string& key) {
    String(key);
    text_ += ':';
    needComma_ = false;
    return *this;
}

namespace {

// The length of the valid UTF-8 sequence of two to four bytes that starts at
// text[i] (no overlong form, no surrogate, nothing above U+10FFFF); 0 when
// none starts there.
size_t Utf8SequenceAt(const std::string& text, size_t i) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    uint32_t code = 0;
    // C0 and C1 only begin overlong two-byte forms, and leads from F5 up would go above U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() - i < length) return 0;
    for (size_t k = 1; k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return 0;
        code = (code << 6) | (next & 0x3F);
    }
    // E0 80 80 decodes to 0, below 0x800 and so overlong; ED A0 80 decodes to U+D800, a surrogate;
    // both return 0.
    if (length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) return 0;
    if (length == 4 && (code < 0x10000 || code > 0x10FFFF)) return 0;
    return length;
}

void AppendEscape(std::string& out, unsigned code) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04X", code);
    out += escape;
}

} // namespace

JsonWriter& JsonWriter::String(const std::string& value) {
    BeforeValue();
    text_ += '"';
    for (size_t i = 0; i < value.size();) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if (c == '"' || c == '\\') {
            text_ += '\\';
            text_ += static_cast<char>(c);
        } else if (c < 32 || c == 127) {
            AppendEscape(text_, c);
        } else if (c < 127) {
            text_ += static_cast<char>(c);
        } else if (const size_t length = Utf8SequenceAt(value, i)) {
            text_.append(value, i, length);
            i += length;
            continue;
        } else {
            AppendEscape(text_, 0xDC00 + c);
        }
        ++i;
    }
    text_ += '"';
    return *this;
}

JsonWriter& JsonWriter::ByteString(const std::string& value) {
    BeforeValue();
    text_ += '"';
    for (const unsigned char c : value) {
        if (c == '"' || c == '\\') {
            text_ += '\\';
            text_ += static_cast<char>(c);
        } else if (c < 32 || c >= 127) {
            AppendEscape(text_, c);
        } else {
            text_ += static_cast<char>(c);
        }
    }
    text_ += '"';
    return *this;
}

JsonWriter& JsonWriter::Number(int64_t value) {
    BeforeValue();
    text_ += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::Number(double value) {
    if (!std::isfinite(value)) return Null(); // JSON has no infinities
    BeforeValue();
    char buffer[32];
    // Without a format, to_chars writes the shortest text that reads back as the same double,
    // which fits in the buffer.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    text_.append(buffer, result.ptr);
    return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
    BeforeValue();
    text_ += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::Null() {
    BeforeValue();
    text_ += "null";
    return *this;
}
