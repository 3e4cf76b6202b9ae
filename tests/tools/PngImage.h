// A PNG file decoded to its pixels, for tests that check a screenshot: 8-bit RGB or RGBA,
// not interlaced, which is what Chromium writes; the data inflated by its own code, so that a
// cross-built test needs no compression library of its target. Anything else is refused
// with its reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvek_test {

// A value: the pixels, row by row, as 0xRRGGBB (alpha dropped).
struct PngImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> pixels;

    uint32_t at(uint32_t x, uint32_t y) const { return pixels[std::size_t{y} * width + x]; }

    // Null with the reason in *error when the file is not a PNG this decodes.
    static std::optional<PngImage> read(const std::string& path, std::string* error);
};

}  // namespace orvek_test
