#include "PngImage.h"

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

// The zlib stream of the image data inflated (RFC 1950 and 1951), written here so that the
// test needs no library of the target's: at most `size` bytes, all of them, or false.
class Inflater {
public:
    Inflater(const std::vector<unsigned char>& in, std::size_t size) : in_(in) {
        out_.reserve(size);
        size_ = size;
    }

    bool run() {
        if (in_.size() < 6 || (in_[0] & 0x0f) != 8 || ((in_[0] << 8) | in_[1]) % 31 != 0 ||
            (in_[1] & 0x20) != 0) {
            return false;
        }
        at_ = 2;
        bool last = false;
        while (!last) {
            last = bits(1) == 1;
            const int type = bits(2);
            bool ok = false;
            if (type == 0) ok = stored();
            if (type == 1) ok = fixed();
            if (type == 2) ok = dynamic();
            if (!ok || failed_) return false;
        }
        // The Adler-32 of the data, after the last block's byte.
        const std::size_t sum = at_ + (bit_ != 0 ? 1 : 0);
        if (sum + 4 > in_.size() || out_.size() != size_) return false;
        uint32_t a = 1, b = 0;
        for (unsigned char byte : out_) {
            a = (a + byte) % 65521;
            b = (b + a) % 65521;
        }
        return bigEndian(&in_[sum]) == ((b << 16) | a);
    }

    std::vector<unsigned char>& out() { return out_; }

private:
    struct Huffman {
        uint16_t counts[16] = {};
        std::vector<uint16_t> symbols;
        // False for lengths that over-subscribe the code.
        bool build(const uint8_t* lengths, int n) {
            for (int i = 0; i < n; ++i) ++counts[lengths[i]];
            counts[0] = 0;
            int left = 1;
            for (int len = 1; len < 16; ++len) {
                left = left * 2 - counts[len];
                if (left < 0) return false;
            }
            uint16_t offsets[16] = {};
            for (int len = 1; len < 15; ++len) offsets[len + 1] = offsets[len] + counts[len];
            symbols.assign(n, 0);
            for (int i = 0; i < n; ++i) {
                if (lengths[i] != 0) symbols[offsets[lengths[i]]++] = static_cast<uint16_t>(i);
            }
            return true;
        }
    };

    int bits(int count) {
        int value = 0;
        for (int i = 0; i < count; ++i) {
            if (at_ >= in_.size()) {
                failed_ = true;
                return 0;
            }
            value |= ((in_[at_] >> bit_) & 1) << i;
            if (++bit_ == 8) {
                bit_ = 0;
                ++at_;
            }
        }
        return value;
    }

    int decode(const Huffman& h) {
        int code = 0, first = 0, index = 0;
        for (int len = 1; len < 16; ++len) {
            code |= bits(1);
            const int count = h.counts[len];
            if (code - first < count) return h.symbols[index + code - first];
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        failed_ = true;
        return -1;
    }

    bool stored() {
        if (bit_ != 0) {
            bit_ = 0;
            ++at_;
        }
        if (at_ + 4 > in_.size()) return false;
        const unsigned length = in_[at_] | (in_[at_ + 1] << 8);
        const unsigned check = in_[at_ + 2] | (in_[at_ + 3] << 8);
        at_ += 4;
        if ((length ^ 0xffff) != check || at_ + length > in_.size() ||
            out_.size() + length > size_) {
            return false;
        }
        out_.insert(out_.end(), in_.begin() + at_, in_.begin() + at_ + length);
        at_ += length;
        return true;
    }

    bool fixed() {
        uint8_t lengths[288 + 30];
        std::fill(lengths, lengths + 144, 8);
        std::fill(lengths + 144, lengths + 256, 9);
        std::fill(lengths + 256, lengths + 280, 7);
        std::fill(lengths + 280, lengths + 288, 8);
        std::fill(lengths + 288, lengths + 318, 5);
        Huffman literals, distances;
        return literals.build(lengths, 288) && distances.build(lengths + 288, 30) &&
               codes(literals, distances);
    }

    bool dynamic() {
        static const int kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                       11, 4,  12, 3, 13, 2, 14, 1, 15};
        const int literalCount = bits(5) + 257;
        const int distanceCount = bits(5) + 1;
        const int lengthCount = bits(4) + 4;
        if (literalCount > 286 || distanceCount > 30) return false;
        uint8_t lengths[320] = {};
        for (int i = 0; i < lengthCount; ++i) lengths[kOrder[i]] = static_cast<uint8_t>(bits(3));
        Huffman lengthCode;
        if (!lengthCode.build(lengths, 19)) return false;
        std::fill(lengths, lengths + 320, 0);
        for (int i = 0; i < literalCount + distanceCount && !failed_;) {
            const int symbol = decode(lengthCode);
            if (symbol < 0) return false;
            if (symbol < 16) {
                lengths[i++] = static_cast<uint8_t>(symbol);
                continue;
            }
            int repeat = 0;
            uint8_t value = 0;
            if (symbol == 16) {
                if (i == 0) return false;
                value = lengths[i - 1];
                repeat = 3 + bits(2);
            } else {
                repeat = symbol == 17 ? 3 + bits(3) : 11 + bits(7);
            }
            if (i + repeat > literalCount + distanceCount) return false;
            while (repeat-- > 0) lengths[i++] = value;
        }
        Huffman literals, distances;
        return !failed_ && lengths[256] != 0 && literals.build(lengths, literalCount) &&
               distances.build(lengths + literalCount, distanceCount) && codes(literals, distances);
    }

    bool codes(const Huffman& literals, const Huffman& distances) {
        static const uint16_t kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                 15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static const uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        static const uint16_t kDistanceBase[30] = {1,    2,    3,    4,     5,     7,    9,    13,
                                                   17,   25,   33,   49,    65,    97,   129,  193,
                                                   257,  385,  513,  769,   1025,  1537, 2049, 3073,
                                                   4097, 6145, 8193, 12289, 16385, 24577};
        static const uint8_t kDistanceExtra[30] = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                   4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                   9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
        for (;;) {
            const int symbol = decode(literals);
            if (failed_ || symbol < 0) return false;
            if (symbol < 256) {
                if (out_.size() >= size_) return false;
                out_.push_back(static_cast<unsigned char>(symbol));
                continue;
            }
            if (symbol == 256) return true;
            const int l = symbol - 257;
            if (l >= 29) return false;
            const std::size_t length = kLengthBase[l] + bits(kLengthExtra[l]);
            const int d = decode(distances);
            if (failed_ || d < 0 || d >= 30) return false;
            const std::size_t distance = kDistanceBase[d] + bits(kDistanceExtra[d]);
            if (failed_ || distance > out_.size() || out_.size() + length > size_) return false;
            for (std::size_t k = 0; k < length; ++k) out_.push_back(out_[out_.size() - distance]);
        }
    }

    const std::vector<unsigned char>& in_;
    std::vector<unsigned char> out_;
    std::size_t size_ = 0;
    std::size_t at_ = 0;
    int bit_ = 0;
    bool failed_ = false;
};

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
    Inflater inflater(compressed, (stride + 1) * image.height);
    if (!inflater.run()) return refuse(error, "the image data does not inflate to its size");
    std::vector<unsigned char>& raw = inflater.out();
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
