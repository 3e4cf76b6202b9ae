// Byte strings as people type and read them: hexadecimal pairs, optionally separated.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::nfc_sample {

// Lower-case pairs separated by single spaces ("de ad be ef"); "(empty)" for no bytes.
std::string formatHex(const std::vector<uint8_t>& bytes);

// The bytes as text when every one is printable ASCII, quoted ("\"34\""); otherwise the
// hex form. For payloads that are usually property names or values.
std::string formatBytes(const std::vector<uint8_t>& bytes);

// Accepts pairs of hex digits, upper or lower case, with an optional leading "0x" and
// optional separators (space, ':', '-', '_', ',') between pairs: "deadbeef",
// "DE:AD:BE:EF", "0xdead beef". An empty text or "-" is the empty byte string. On a
// malformed text returns false, leaves *out untouched and says why in *error.
bool parseHex(std::string_view text, std::vector<uint8_t>* out, std::string* error);

std::vector<uint8_t> bytesOf(std::string_view text);
std::string textOf(const std::vector<uint8_t>& bytes);

}  // namespace orvek::nfc_sample
