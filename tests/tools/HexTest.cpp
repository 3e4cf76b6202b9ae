// The byte notation people type at nfcctl and read back from it.
#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Hex.h"

namespace orvek::nfc_sample {
namespace {

using ::testing::HasSubstr;

TEST(ParseHexTest, AcceptedNotations) {
    struct Case {
        const char* text;
        std::vector<uint8_t> bytes;
    };
    // Separators may differ within one text: "de-ad_be,ef" gives the same four bytes as
    // "deadbeef". A text with no digits, such as "-" or "0x", is accepted as zero bytes.
    const Case cases[] = {
            {"deadbeef", {0xde, 0xad, 0xbe, 0xef}},
            {"DEADBEEF", {0xde, 0xad, 0xbe, 0xef}},
            {"de:ad:be:ef", {0xde, 0xad, 0xbe, 0xef}},
            {"de ad be ef", {0xde, 0xad, 0xbe, 0xef}},
            {"de-ad_be,ef", {0xde, 0xad, 0xbe, 0xef}},
            {"0xdeadbeef", {0xde, 0xad, 0xbe, 0xef}},
            {"0Xde ad", {0xde, 0xad}},
            {"00ff", {0x00, 0xff}},
            {" 01  02 ", {0x01, 0x02}},
            {"", {}},
            {"-", {}},
            {"0x", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The leftover byte shows that success replaces the output: for "" the result must be
        // empty, not 0x99.
        std::vector<uint8_t> out = {0x99};
        std::string error;
        EXPECT_TRUE(parseHex(c.text, &out, &error)) << error;
        EXPECT_EQ(out, c.bytes);
    }
}

TEST(ParseHexTest, RefusedNotationsSayWhy) {
    struct Case {
        const char* text;
        const char* why;
    };
    // A separator may not split a pair, so "a bc" fails at the space although it has three digits.
    // Only one prefix is taken: in "0x0x12" the second x is refused. An unprintable character is
    // named by its value, as in "byte 01".
    const Case cases[] = {
            {"abc", "odd number of hex digits"}, {"a bc", "odd number of hex digits before ' '"},
            {"zz", "not a hex digit: 'z'"},      {"12g4", "not a hex digit: 'g'"},
            {"0x0x12", "not a hex digit: 'x'"},  {"12\x01", "not a hex digit: byte 01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<uint8_t> out = {0x99};
        std::string error;
        EXPECT_FALSE(parseHex(c.text, &out, &error));
        EXPECT_THAT(error, HasSubstr(c.why));
        EXPECT_EQ(out, std::vector<uint8_t>{0x99}) << "a refused text changed the output";
    }
}

TEST(FormatHexTest, PairsAndText) {
    EXPECT_EQ(formatHex({}), "(empty)");
    EXPECT_EQ(formatHex({0x00, 0x0f, 0xa0, 0xff}), "00 0f a0 ff");
    // Printable text is shown in quotes. One control byte turns the whole value to hex, so 0x41 is
    // shown as 41 and not as A; 0x7f counts as a control byte too.
    EXPECT_EQ(formatBytes(bytesOf("ro.sdk")), "\"ro.sdk\"");
    EXPECT_EQ(formatBytes({0x41, 0x00}), "41 00") << "text with a control byte shows as hex";
    EXPECT_EQ(formatBytes({0x7f}), "7f");
    EXPECT_EQ(formatBytes({}), "(empty)");
}

}  // namespace
}  // namespace orvek::nfc_sample
