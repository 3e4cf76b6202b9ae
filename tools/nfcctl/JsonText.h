// Text and bytes as nfcctl's JSON carries them. A JSON string must be valid UTF-8, while
// what a service answers (property values, dump and shell output, messages) is any bytes:
// these helpers make every such text printable as JSON without losing sight of the bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvek::nfcctl {

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF, no cut-off sequence).
bool isUtf8(std::string_view text);

// `text` itself when it is UTF-8; otherwise each byte that is not part of a well-formed
// sequence written as the four characters \xNN (lower-case hex), the rest kept.
std::string printableText(std::string_view text);

// A copy of `value` that dumping cannot make fail: every string that is not UTF-8 becomes
// {"hex": "..."} with its bytes, as the interface codec gives such text; an object key,
// which must stay a string, goes through printableText.
nlohmann::json printable(const nlohmann::json& value);

// Bytes in JSON: lower-case hex pairs with no separator ("0a0b"), "" for none.
std::string jsonHex(const std::vector<uint8_t>& bytes);

}  // namespace orvek::nfcctl
