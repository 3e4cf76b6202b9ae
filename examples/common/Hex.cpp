/*
 * Converts byte strings to text and back, with no state kept between calls. The parser is one pass
 * that remembers at most one pending digit, and it borrows the formatter to show unprintable input
 * in its errors.
 */
#include "Hex.h"

#include <cctype>

namespace orvek::nfc_sample {
namespace {

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isSeparator(char c) { return c == ' ' || c == ':' || c == '-' || c == '_' || c == ','; }

}  // namespace

std::string formatHex(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return "(empty)";
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    // Two digits and a space per byte, one more than is used: 3 bytes reserve 9 and fill 8.
    text.reserve(bytes.size() * 3);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) text += ' ';
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0f];
    }
    return text;
}

std::string formatBytes(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return "(empty)";
    for (uint8_t b : bytes) {
        // A single byte outside the printable range turns the whole string to hex: 41 0a comes out
        // as "41 0a", not as a letter and an escape.
        if (b < 0x20 || b > 0x7e) return formatHex(bytes);
    }
    return "\"" + textOf(bytes) + "\"";
}

bool parseHex(std::string_view text, std::vector<uint8_t>* out, std::string* error) {
    if (text == "-") {
        out->clear();
        return true;
    }
    std::string_view rest = text;
    // Taken off only at the very start; an "x" further on is refused as no hex digit. "0x" alone
    // leaves nothing to read and gives no bytes.
    if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
        rest.remove_prefix(2);
    }
    std::vector<uint8_t> bytes;
    int high = -1;  // first digit of a pair still waiting for its second
    for (size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        if (isSeparator(c)) {
            // A separator may not split a pair: "d e" fails here, while "de::ad" passes, since
            // runs of separators are skipped.
            if (high >= 0) {
                *error = "odd number of hex digits before '" + std::string(1, c) + "' in \"" +
                         std::string(text) + "\"";
                return false;
            }
            continue;
        }
        const int v = digitValue(c);
        if (v < 0) {
            // isprint is undefined for a negative char, hence the unsigned value.
            const auto byte = static_cast<unsigned char>(c);
            *error = std::string("not a hex digit: ") +
                     (std::isprint(byte) ? "'" + std::string(1, c) + "'"
                                         : "byte " + formatHex({static_cast<uint8_t>(byte)})) +
                     " in \"" + std::string(text) + "\"";
            return false;
        }
        if (high < 0) {
            high = v;
        } else {
            // For "de", high is 13 and v is 14: 13 << 4 | 14 is 222, or 0xde.
            bytes.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    // "abc" ends here with c still waiting for its second digit.
    if (high >= 0) {
        *error = "odd number of hex digits in \"" + std::string(text) + "\"";
        return false;
    }
    *out = std::move(bytes);
    return true;
}

std::vector<uint8_t> bytesOf(std::string_view text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::string textOf(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace orvek::nfc_sample
