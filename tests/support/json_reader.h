// json_reader: reads back the JSON documents the tool writes, for the suites
// that check them: objects, arrays, strings (with \" \\ \/ \b \f \n \r \t and
// \u00XX escapes, read back as the byte they stand for), numbers, true,
// false and null. A key or item that is missing is a GoogleTest failure.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct Json {
    enum Kind { Null, Bool, Number, String, Array, Object } Type = Null;
    bool Boolean = false;
    double Num = 0;
    std::string Str;
    std::vector<Json> Items;
    std::vector<std::pair<std::string, Json>> Members; // in document order

    bool Has(const std::string& key) const {
        for (const auto& [k, v] : Members)
            if (k == key) return true;
        return false;
    }
    const Json& operator[](const std::string& key) const {
        for (const auto& [k, v] : Members)
            if (k == key) return v;
        ADD_FAILURE() << "no key '" << key << "'";
        static const Json none;
        return none;
    }
    const Json& operator[](size_t i) const {
        if (i < Items.size()) return Items[i];
        ADD_FAILURE() << "no item " << i;
        static const Json none;
        return none;
    }
    std::vector<std::string> Keys() const {
        std::vector<std::string> keys;
        for (const auto& [k, v] : Members)
            keys.push_back(k);
        return keys;
    }
    int64_t Int() const {
        EXPECT_EQ(Type, Number);
        return static_cast<int64_t>(Num);
    }
};

// The one document text holds; a GoogleTest failure (with the reason and the
// text) when it is not valid JSON.
Json ParseJson(const std::string& text);
