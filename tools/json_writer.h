// JsonWriter: builds one JSON document as text, for scripts that read the
// tool's output. Keys appear in the order they are written. Strings are
// treated as bytes: control characters and bytes above 127 are written as
// \u00XX escapes (each byte as the code point of the same value), so the
// output is always valid ASCII JSON whatever a mesh name holds.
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
