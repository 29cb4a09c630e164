// JsonWriter: the two mappings of bytes to JSON strings.
#include "json_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A fresh writer for each call, so the returned text holds only this one string, its quotes
// included.
std::string AsString(const std::string& bytes) {
    JsonWriter json;
    json.String(bytes);
    return json.Text();
}

std::string AsByteString(const std::string& bytes) {
    JsonWriter json;
    json.ByteString(bytes);
    return json.Text();
}

} // namespace

TEST(JsonWriter, StringsKeepValidUtf8AndMapEveryOtherByteToALoneSurrogate) {
    struct Case {
        const char* Name;
        std::string Bytes;
        std::string Json;
    };
    const Case cases[] = {
        {"ASCII", "a/b.oxm", "\"a/b.oxm\""},
        {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"controls and DEL", std::string("\x01\n\x1B\x7F", 4), "\"\\u0001\\u000A\\u001B\\u007F\""},
        {"NUL", std::string("a\0b", 3), "\"a\\u0000b\""},
        {"two bytes", "caf\xC3\xA9", "\"caf\xC3\xA9\""},
        {"three bytes", "\xE2\x82\xAC", "\"\xE2\x82\xAC\""},
        {"four bytes", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
        {"highest code point", "\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\""},
        {"Latin-1 byte", "caf\xE9", "\"caf\\uDCE9\""},
        {"lone continuation", "\x80x", "\"\\uDC80x\""},
        {"sequence cut at the end", "a\xE2\x82", "\"a\\uDCE2\\uDC82\""},
        {"sequence cut by ASCII", "\xC3(", "\"\\uDCC3(\""},
        {"overlong slash", "\xC0\xAF", "\"\\uDCC0\\uDCAF\""},
        {"overlong three bytes", "\xE0\x80\xAF", "\"\\uDCE0\\uDC80\\uDCAF\""},
        {"encoded surrogate", "\xED\xA0\x80", "\"\\uDCED\\uDCA0\\uDC80\""},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\"\\uDCF4\\uDC90\\uDC80\\uDC80\""},
        {"byte FF then valid", "\xFF\xC3\xA9", "\"\\uDCFF\xC3\xA9\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(AsString(c.Bytes), c.Json);
    }
}

// No UTF-8 decoding here: 0xC3 0xA9 becomes U+00C3 and U+00A9, while quote and backslash keep
// their short escapes.
TEST(JsonWriter, ByteStringsWriteEachByteAsTheCodePointOfItsValue) {
    EXPECT_EQ(AsByteString("caf\xC3\xA9"), "\"caf\\u00C3\\u00A9\"");
    EXPECT_EQ(AsByteString(std::string("B\"x\\\x01\x7F\xFF", 7)),
              "\"B\\\"x\\\\\\u0001\\u007F\\u00FF\"");
}
