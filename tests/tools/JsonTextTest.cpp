// How nfcctl's JSON carries text that a service answered: valid UTF-8 as it is, other
// text as its bytes in hex, so that printing the document can never fail.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "JsonText.h"

namespace orvek::nfcctl {
namespace {

using nlohmann::json;

TEST(PrintableTextTest, KeepsUtf8AndEscapesEveryOtherByte) {
    struct Case {
        const char* name;
        std::string text;
        bool utf8;
        std::string printable;
    };
    const Case cases[] = {
            {"ascii", "OV-N7", true, "OV-N7"},
            {"empty", "", true, ""},
            {"two-byte", "caf\xc3\xa9", true, "caf\xc3\xa9"},
            {"four-byte", "\xf0\x9f\x98\x80", true, "\xf0\x9f\x98\x80"},
            {"highest code point", "\xf4\x8f\xbf\xbf", true, "\xf4\x8f\xbf\xbf"},
            {"nul inside", std::string("a\0b", 3), true, std::string("a\0b", 3)},
            {"not UTF-8 at all", "\xff\xfe", false, "\\xff\\xfe"},
            {"lone continuation", "a\x80z", false, "a\\x80z"},
            {"overlong slash", "\xc0\xaf", false, "\\xc0\\xaf"},
            {"overlong three-byte", "\xe0\x80\xaf", false, "\\xe0\\x80\\xaf"},
            {"surrogate", "\xed\xa0\x80", false, "\\xed\\xa0\\x80"},
            {"above U+10FFFF", "\xf4\x90\x80\x80", false, "\\xf4\\x90\\x80\\x80"},
            {"cut off at the end", "ok\xe2\x82", false, "ok\\xe2\\x82"},
            {"cut off before valid",
             "\xe2\x82"
             "caf\xc3\xa9",
             false, "\\xe2\\x82caf\xc3\xa9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isUtf8(c.text), c.utf8);
        EXPECT_EQ(printableText(c.text), c.printable);
    }
}

TEST(PrintableTest, TextThatIsNotUtf8BecomesHexAndKeysAreEscaped) {
    const json document = {{"value", "\xff"},
                           {"nested", {{"list", {"ok", "\xc3("}}, {"\xfe", 1}}},
                           {"number", 7},
                           {"none", nullptr}};
    EXPECT_ANY_THROW(document.dump());  // the library's strict dump, which nfcctl avoids
    const json shown = printable(document);
    EXPECT_EQ(shown.dump(),
              "{\"nested\":{\"\\\\xfe\":1,\"list\":[\"ok\",{\"hex\":\"c328\"}]},\"none\":null,"
              "\"number\":7,\"value\":{\"hex\":\"ff\"}}");
}

TEST(JsonHexTest, PairsWithoutSeparators) {
    EXPECT_EQ(jsonHex({}), "");
    EXPECT_EQ(jsonHex({0x0a, 0x0b, 0xff, 0x00}), "0a0bff00");
}

}  // namespace
}  // namespace orvek::nfcctl
