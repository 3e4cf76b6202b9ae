#include "PngImage.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace orvek_test {
namespace {

// A screenshot is a few MiB of pixels at most; a file claiming more is refused before any
// allocation.
constexpr uint64_t kMaxPixels = uint64_t{16384} * 16384;

uint32_t bigEndian(const unsigned char* bytes) {
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
           bytes[3];
}

int paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

std::optional<PngImage> refuse(std::string* error, const std::string& why) {
    *error = why;
    return std::nullopt;
}

}  // namespace

std::optional<PngImage> PngImage::read(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return refuse(error, "cannot open " + path);
    const std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (file.size() < 8 || !std::equal(kSignature, kSignature + 8, file.begin())) {
        return refuse(error, path + " is not a PNG file");
    }
    PngImage image;
    unsigned channels = 0;
    std::vector<unsigned char> compressed;
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const uint32_t length = bigEndian(&file[at]);
        if (length > file.size() - at - 12) return refuse(error, "a chunk runs past the file");
        const std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
        const unsigned char* data = &file[at + 8];
        if (type == "IHDR") {
            if (length != 13) return refuse(error, "a bad IHDR");
            image.width = bigEndian(data);
            image.height = bigEndian(data + 4);
            const unsigned depth = data[8], colour = data[9], interlace = data[12];
            if (depth != 8 || (colour != 2 && colour != 6) || interlace != 0) {
                return refuse(error, "not 8-bit RGB or RGBA without interlace");
            }
            channels = colour == 2 ? 3 : 4;
            if (uint64_t{image.width} * image.height > kMaxPixels) {
                return refuse(error, "too many pixels");
            }
        } else if (type == "IDAT") {
            compressed.insert(compressed.end(), data, data + length);
        } else if (type == "IEND") {
            break;
        }
        at += 12 + length;
    }
    if (channels == 0) return refuse(error, "no IHDR");
    const std::size_t stride = std::size_t{image.width} * channels;
    std::vector<unsigned char> raw((stride + 1) * image.height);
    uLongf rawSize = raw.size();
    if (uncompress(raw.data(), &rawSize, compressed.data(), compressed.size()) != Z_OK ||
        rawSize != raw.size()) {
        return refuse(error, "the image data does not inflate to its size");
    }
    // Undo each row's filter in place, against the row above (already undone).
    for (uint32_t y = 0; y < image.height; ++y) {
        unsigned char* row = &raw[y * (stride + 1) + 1];
        const unsigned char* above = y == 0 ? nullptr : row - (stride + 1);
        const unsigned filter = row[-1];
        for (std::size_t i = 0; i < stride; ++i) {
            const int a = i >= channels ? row[i - channels] : 0;
            const int b = above != nullptr ? above[i] : 0;
            const int c = above != nullptr && i >= channels ? above[i - channels] : 0;
            int add = 0;
            switch (filter) {
                case 0:
                    break;
                case 1:
                    add = a;
                    break;
                case 2:
                    add = b;
                    break;
                case 3:
                    add = (a + b) / 2;
                    break;
                case 4:
                    add = paeth(a, b, c);
                    break;
                default:
                    return refuse(error, "an unknown row filter");
            }
            row[i] = static_cast<unsigned char>(row[i] + add);
        }
    }
    image.pixels.resize(std::size_t{image.width} * image.height);
    for (uint32_t y = 0; y < image.height; ++y) {
        const unsigned char* row = &raw[y * (stride + 1) + 1];
        for (uint32_t x = 0; x < image.width; ++x) {
            const unsigned char* p = row + std::size_t{x} * channels;
            image.pixels[std::size_t{y} * image.width + x] =
                    (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
        }
    }
    return image;
}

}  // namespace orvek_test
