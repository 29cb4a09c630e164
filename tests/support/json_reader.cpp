/*
 * Parses JSON text into the Json tree by recursive descent: Read calls Value, which chooses the
 * object, array, string, literal or number reader from the first character, each moving the shared
 * cursor p_ past what it consumed. The first failure stores its reason in error_, and every caller
 * returns false at once, so Read reports the innermost reason. ParseJson turns a failure into a
 * GoogleTest expectation failure.
 */
#include "json_reader.h"

#include <charconv>
#include <cstring>

namespace {

class JsonReader {
  public:
    explicit JsonReader(const std::string& text) : p_(text.data()), end_(p_ + text.size()) {}

    // The one document the text holds (blanks around it allowed); false with
    // a reason on anything else.
    bool Read(Json& out, std::string& error) {
        if (!Value(out, 0)) {
            error = error_;
            return false;
        }
        SkipBlanks();
        // Catches trailing garbage such as "1 2" or "trueX", since Literal does not check what
        // follows the word.
        if (p_ != end_) {
            error = "text after the document";
            return false;
        }
        return true;
    }

  private:
    bool Fail(const std::string& why) {
        error_ = why;
        return false;
    }
    void SkipBlanks() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
            ++p_;
    }
    bool Literal(const char* word) {
        const size_t n = std::strlen(word);
        if (static_cast<size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return false;
        p_ += n;
        return true;
    }
    bool Value(Json& out, int depth) {
        // Top-level value is depth 0, so anything inside 65 open containers fails, bounding the
        // recursion.
        if (depth > 64) return Fail("nested too deeply");
        SkipBlanks();
        if (p_ == end_) return Fail("unexpected end");
        switch (*p_) {
        case '{':
            return ObjectValue(out, depth);
        case '[':
            return ArrayValue(out, depth);
        case '"':
            out.Type = Json::String;
            return StringValue(out.Str);
        case 't':
        case 'f':
            out.Type = Json::Bool;
            out.Boolean = *p_ == 't';
            return Literal(out.Boolean ? "true" : "false") || Fail("bad literal");
        case 'n':
            out.Type = Json::Null;
            return Literal("null") || Fail("bad literal");
        // Anything not starting a container, string or literal goes to NumberValue, so '+', ']' or
        // '}' here fail as "not a value"; this is also how "[1,]" fails.
        default:
            return NumberValue(out);
        }
    }
    bool ObjectValue(Json& out, int depth) {
        out.Type = Json::Object;
        ++p_;
        SkipBlanks();
        // Only an immediate '}' is an empty object; after a comma a key is required, so
        // "{\"a\":1,}" fails with "expected a key".
        if (p_ < end_ && *p_ == '}') return ++p_, true;
        while (true) {
            SkipBlanks();
            std::string key;
            if (p_ == end_ || *p_ != '"' || !StringValue(key)) return Fail("expected a key");
            SkipBlanks();
            if (p_ == end_ || *p_++ != ':') return Fail("expected ':'");
            Json value;
            if (!Value(value, depth + 1)) return false;
            // Duplicate keys are all kept in document order.
            out.Members.emplace_back(std::move(key), std::move(value));
            SkipBlanks();
            if (p_ == end_) return Fail("unterminated object");
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_++ == '}') return true;
            return Fail("expected ',' or '}'");
        }
    }
    bool ArrayValue(Json& out, int depth) {
        out.Type = Json::Array;
        ++p_;
        SkipBlanks();
        if (p_ < end_ && *p_ == ']') return ++p_, true;
        while (true) {
            Json value;
            if (!Value(value, depth + 1)) return false;
            out.Items.push_back(std::move(value));
            SkipBlanks();
            if (p_ == end_) return Fail("unterminated array");
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_++ == ']') return true;
            return Fail("expected ',' or ']'");
        }
    }
    bool StringValue(std::string& out) {
        ++p_; // the opening quote
        while (p_ < end_ && *p_ != '"') {
            const unsigned char c = static_cast<unsigned char>(*p_++);
            // Bytes below 32 must be escaped in JSON; bytes 128 and above pass through unchanged
            // with no UTF-8 check.
            if (c < 32) return Fail("control character in a string");
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (p_ == end_) return Fail("unterminated escape");
            const char e = *p_++;
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out += e;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                if (end_ - p_ < 4) return Fail("short \\u escape");
                unsigned code = 0;
                const auto [ptr, ec] = std::from_chars(p_, p_ + 4, code, 16);
                if (ec != std::errc() || ptr != p_ + 4) return Fail("bad \\u escape");
                if (code > 0xFF) return Fail("\\u escape beyond one byte");
                out += static_cast<char>(code);
                p_ += 4;
                break;
            }
            default:
                return Fail("unknown escape");
            }
        }
        if (p_ == end_) return Fail("unterminated string");
        ++p_;
        return true;
    }
    bool NumberValue(Json& out) {
        // JSON's grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
        const char* start = p_;
        const auto digits = [&] {
            const char* from = p_;
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9')
                ++p_;
            return p_ - from;
        };
        if (p_ < end_ && *p_ == '-') ++p_;
        const char* whole = p_;
        if (digits() == 0) return Fail("not a value");
        // "0" and "-0" pass, "012" fails.
        if (*whole == '0' && p_ - whole > 1) return Fail("leading zero");
        if (p_ < end_ && *p_ == '.') {
            ++p_;
            if (digits() == 0) return Fail("digits must follow '.'");
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (digits() == 0) return Fail("digits must follow the exponent");
        }
        out.Type = Json::Number;
        // The grammar is checked first, so from_chars sees only a well-formed number; one out of
        // double's range, like 1e999, still fails here.
        const auto [ptr, ec] = std::from_chars(start, p_, out.Num);
        return (ec == std::errc() && ptr == p_) || Fail("bad number");
    }

    const char* p_;
    const char* end_;
    std::string error_;
};

} // namespace

Json ParseJson(const std::string& text) {
    Json doc;
    std::string error;
    JsonReader reader(text);
    // EXPECT_TRUE does not stop the test; on failure the partly built document is returned.
    EXPECT_TRUE(reader.Read(doc, error)) << error << "\n" << text;
    return doc;
}
