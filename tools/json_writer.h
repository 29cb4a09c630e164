// JsonWriter: builds one JSON document as text (UTF-8), for scripts that read
// the tool's output. Keys appear in the order they are written. Whatever the
// bytes of a string, the document is valid JSON. Two mappings of bytes:
//  - String (paths, messages, every other text): valid UTF-8 is written as
//    it is, so that a path reads back as the same bytes; a byte that is not
//    part of a valid UTF-8 sequence becomes \uDCXX, the lone surrogate
//    U+DC80..U+DCFF of that byte (as file names are decoded where the file
//    system's bytes are not UTF-8, and encoded back to the same bytes);
//    control characters and DEL are \u00XX.
//  - ByteString (mesh names, bytes of game data): each byte outside printable
//    ASCII is \u00XX, the code point of the same value, so that the output
//    is ASCII and each character is one byte of the name.
#pragma once

#include <cstdint>
#include <string>

class JsonWriter {
  public:
    JsonWriter& BeginObject();
    JsonWriter& EndObject();
    JsonWriter& BeginArray();
    JsonWriter& EndArray();
    JsonWriter& Key(const std::string& key);
    JsonWriter& String(const std::string& value);
    JsonWriter& ByteString(const std::string& value);
    JsonWriter& Number(int64_t value);
    JsonWriter& Number(double value);
    JsonWriter& Bool(bool value);
    JsonWriter& Null();

    const std::string& Text() const { return text_; }

  private:
    void BeforeValue();
    std::string text_;
    bool needComma_ = false;
};
