/*
 * Checks the picture reader against files made by real encoders. read_picture_header and
 * decode_picture must report the right format, size and pixels for each format. They must refuse
 * damaged or unknown bytes, and refuse headers past the size limits before decoding any pixel.
 * Test pictures come from paint with the gradient or blocks pattern and are encoded by the
 * picture_encoders helpers. Some are then patched at fixed header offsets to declare other sizes.
 */
#include "picture/picture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

#include "picture/picture_encoders.h"

namespace hv::picture {
namespace {

using testing::Encoded;

// Fills width × height RGBA pixels with `colour(x, y, pixel)`.
template <typename Colour>
std::vector<std::uint8_t> paint(std::uint32_t width, std::uint32_t height, Colour colour) {
  // width is widened to size_t before the multiplication, so the byte count is not computed in 32
  // bits.
  std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) colour(x, y, &rgba[(std::size_t{y} * width + x) * 4]);
  }
  return rgba;
}

// Every channel varies, alpha included, so a swapped channel, a wrong stride or a flipped row shows.
std::vector<std::uint8_t> gradient(std::uint32_t width, std::uint32_t height) {
  return paint(width, height, [](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
    // The casts wrap modulo 256. For x up to 12, red runs from 0 to 228 and alpha from 255 down to
    // 171.
    p[0] = static_cast<std::uint8_t>(x * 19);
    p[1] = static_cast<std::uint8_t>(y * 37);
    p[2] = static_cast<std::uint8_t>(200 - x * 5 - y * 3);
    p[3] = static_cast<std::uint8_t>(255 - x * 7);
  });
}

// Flat 8 × 8 blocks of distinct opaque colours: what a lossy encoder keeps within a step or two.
std::vector<std::uint8_t> blocks(std::uint32_t width, std::uint32_t height) {
  return paint(width, height, [](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
    // b numbers the 8 × 8 tiles three to a row, so a 24 × 16 picture has blocks 0 to 5; green then
    // stays between 250 and 75 without wrapping.
    const std::uint32_t b = x / 8 + (y / 8) * 3;
    p[0] = static_cast<std::uint8_t>(b * 40);
    p[1] = static_cast<std::uint8_t>(250 - b * 35);
    p[2] = b % 2 ? 220 : 30;
    p[3] = 255;
  });
}

// Formats that drop alpha are expected to decode as fully opaque, so every fourth byte of the
// expected pixels is set to 255.
std::vector<std::uint8_t> opaque(std::vector<std::uint8_t> rgba) {
  for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
  return rgba;
}

// Views the encoded bytes as a span without copying them.
std::span<const std::uint8_t> bytes_of(const Encoded& e) {
  return e;
}

TEST(DecodePicture, EachFormatGivesItsSizeAndPixels) {
  struct Case {
    const char* name;
    PictureFormat format;
    std::uint32_t width, height;
    std::function<Encoded(const std::vector<std::uint8_t>&, std::uint32_t, std::uint32_t)> encode;
    std::function<std::vector<std::uint8_t>(std::uint32_t, std::uint32_t)> pattern;
    bool keeps_alpha;
    int tolerance;
  };
  // JPEG is lossy, so it gets the blocks pattern and a tolerance of 3 per channel; every other row
  // must match exactly. A width of 13 makes each 24-bit BMP row need a padding byte.
  const Case cases[] = {
      {"PNG", PictureFormat::png, 13, 7, testing::encode_png, gradient, true, 0},
      {"WebP lossless", PictureFormat::webp, 13, 7, testing::encode_webp_lossless, gradient, true, 0},
      {"JPEG", PictureFormat::jpeg, 24, 16, testing::encode_jpeg, blocks, false, 3},
      {"BMP 24 bits, padded rows", PictureFormat::bmp, 13, 7,
       [](auto& p, auto w, auto h) { return testing::encode_bmp(p, w, h, 24); }, gradient, false, 0},
      {"BMP 32 bits with alpha", PictureFormat::bmp, 5, 3,
       [](auto& p, auto w, auto h) { return testing::encode_bmp(p, w, h, 32); }, gradient, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto source = c.pattern(c.width, c.height);
    const Encoded encoded = c.encode(source, c.width, c.height);

    const auto header = read_picture_header(encoded);
    ASSERT_TRUE(header.has_value()) << header.error();
    EXPECT_EQ(header->format, c.format);
    EXPECT_EQ(header->width, c.width);
    EXPECT_EQ(header->height, c.height);

    const auto picture = decode_picture(encoded);
    ASSERT_TRUE(picture.has_value()) << picture.error();
    EXPECT_EQ(picture->width, c.width);
    EXPECT_EQ(picture->height, c.height);
    const auto expected = c.keeps_alpha ? source : opaque(source);
    ASSERT_EQ(picture->pixels.size(), expected.size());
    // worst holds the largest absolute difference over every channel of every pixel.
    int worst = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      worst = std::max(worst, std::abs(int{picture->pixels[i]} - int{expected[i]}));
    }
    EXPECT_LE(worst, c.tolerance);
  }
}

// Every case must fail decode_picture with a non-empty message. header_reads says whether the
// header alone still parses; it does for a PNG whose pixel data is cut but whose header is whole.
TEST(DecodePicture, DamagedOrUnknownBytesAreRefused) {
  const Encoded png = testing::encode_png(gradient(4, 4), 4, 4);
  const Encoded bmp = testing::encode_bmp(gradient(4, 4), 4, 4, 24);
  Encoded bmp_rle = bmp;
  bmp_rle[30] = 1;  // compression: 8-bit run-length
  Encoded bmp_huge_offset = bmp;
  bmp_huge_offset[13] = 0x7f;  // pixel data offset far past the end
  Encoded bmp_widest = bmp;    // the largest a header can declare: 2^31 - 1 a side, 32 bits a pixel
  // Offsets 18 and 22 hold width and height; each is set to 0x7fffffff, little-endian.
  for (std::size_t at : {18u, 22u}) {
    bmp_widest[at] = bmp_widest[at + 1] = bmp_widest[at + 2] = 0xff;
    bmp_widest[at + 3] = 0x7f;
  }
  // Offset 28 holds the bit count, raised to 32.
  bmp_widest[28] = 32;
  struct Case {
    const char* name;
    Encoded bytes;
    bool header_reads;
  };
  const Case cases[] = {
      // A Huffman table whose counts pass 256: the header alone used to write out of bounds.
      {"crafted JPEG table", {0xff, 0xd8, 0xff, 0xc4, 0x01, 0x01, 0x00, 0x02, 0xff}, false},
      {"JPEG signature alone", {0xff, 0xd8, 0xff}, false},
      {"empty", {}, false},
      {"text", {'h', 'e', 'l', 'l', 'o'}, false},
      {"GIF", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}, false},
      {"PNG cut inside its header", Encoded(png.begin(), png.begin() + 20), false},
      {"PNG cut inside its pixels", Encoded(png.begin(), png.end() - 20), true},
      {"BMP with run-length rows", bmp_rle, false},
      {"BMP whose rows are cut", Encoded(bmp.begin(), bmp.end() - 1), false},
      {"BMP whose pixels lie past the end", bmp_huge_offset, false},
      {"BMP of 2^31 - 1 a side", bmp_widest, false},
      {"RIFF that is not WebP", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P'}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_picture_header(bytes_of(c.bytes)).has_value(), c.header_reads);
    const auto picture = decode_picture(bytes_of(c.bytes));
    ASSERT_FALSE(picture.has_value());
    EXPECT_FALSE(picture.error().empty());
  }
}

// --- headers declaring more than the limits -------------------------------------------------------------

void put_be16(Encoded& e, std::size_t at, std::uint32_t v) {
  // PNG integers are big-endian; these helpers overwrite bytes in place rather than appending.
  e[at] = static_cast<std::uint8_t>(v >> 8);
  e[at + 1] = static_cast<std::uint8_t>(v);
}
void put_be32(Encoded& e, std::size_t at, std::uint32_t v) {
  put_be16(e, at, v >> 16);
  put_be16(e, at + 2, v & 0xffff);
}

// Rewrites the width and height of a real 2 × 2 PNG and recomputes the header's CRC, so the header
// passes its check while the body still holds 2 × 2 data.
Encoded png_declaring(std::uint32_t width, std::uint32_t height) {
  Encoded e = testing::encode_png(gradient(2, 2), 2, 2);
  put_be32(e, 16, width);
  put_be32(e, 20, height);
  // The 17 bytes are the 4-byte chunk type plus 13 bytes of header data; the CRC is stored right
  // after them, at offset 29.
  put_be32(e, 29, static_cast<std::uint32_t>(crc32(0, e.data() + 12, 17)));  // over "IHDR" and its data
  return e;
}

Encoded jpeg_declaring(std::uint32_t width, std::uint32_t height) {
  Encoded e = testing::encode_jpeg(blocks(8, 8), 8, 8);
  // Finds the first 0xFF 0xC0 marker. The bound i + 8 < size keeps the writes at i + 5 through i +
  // 8 inside the vector.
  for (std::size_t i = 2; i + 8 < e.size(); ++i) {
    if (e[i] == 0xff && e[i + 1] == 0xc0) {  // baseline frame: length, precision, height, width
      put_be16(e, i + 5, height);
      put_be16(e, i + 7, width);
      return e;
    }
  }
  // Without that marker the bytes come back unchanged and the test fails, instead of running on a
  // wrong size.
  ADD_FAILURE() << "no frame header";
  return e;
}

Encoded webp_declaring(std::uint32_t width, std::uint32_t height) {
  Encoded e = testing::encode_webp_lossless(gradient(2, 2), 2, 2);
  // After "RIFF", size, "WEBP", "VP8L", size and the signature byte: 14 bits each of width - 1 and
  // height - 1, then the alpha flag and the version, little-endian.
  std::uint32_t bits = e[21] | (e[22] << 8) | (e[23] << 16) | (std::uint32_t{e[24]} << 24);
  // The top four bits keep the alpha flag and version. width - 1 fills bits 0 to 13 and height - 1
  // bits 14 to 27; at 16384 a side each field holds 16383, the most that 14 bits can hold.
  bits = (bits & 0xf0000000u) | (width - 1) | ((height - 1) << 14);
  for (int i = 0; i < 4; ++i) e[21 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
  return e;
}

// Each header still reads with its declared size, and within_picture_limits judges it.
// decode_picture refuses every case, because the patched bodies no longer match their headers.
TEST(DecodePicture, HeadersPastTheLimitsAreRefusedBeforeDecoding) {
  struct Case {
    const char* name;
    Encoded bytes;
    std::uint32_t width, height;
    bool within;
  };
  // 16384 × 2441 = 39,993,344 pixels is within the 40,000,000 limit, while one more row gives
  // 40,009,728, which is over. For JPEG, 10000 × 4001 passes on each side but is over in total.
  const Case cases[] = {
      {"PNG 20000 a side", png_declaring(20'000, 20'000), 20'000, 20'000, false},
      {"PNG one column too wide", png_declaring(16'385, 1), 16'385, 1, false},
      {"PNG 40,009,728 pixels", png_declaring(16'384, 2'442), 16'384, 2'442, false},
      {"PNG 39,993,344 pixels", png_declaring(16'384, 2'441), 16'384, 2'441, true},
      {"JPEG 20000 a side", jpeg_declaring(20'000, 20'000), 20'000, 20'000, false},
      {"JPEG 10000 x 4001", jpeg_declaring(10'000, 4'001), 10'000, 4'001, false},
      {"WebP 16384 a side", webp_declaring(16'384, 16'384), 16'384, 16'384, false},
      {"BMP one column too wide", testing::encode_bmp(gradient(16'385, 1), 16'385, 1, 24), 16'385, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto header = read_picture_header(c.bytes);
    ASSERT_TRUE(header.has_value()) << header.error();
    EXPECT_EQ(header->width, c.width);
    EXPECT_EQ(header->height, c.height);
    EXPECT_EQ(within_picture_limits(*header), c.within);
    // Within the limits the damaged body is what refuses it; past them, the limits do before any pixel.
    const auto picture = decode_picture(c.bytes);
    ASSERT_FALSE(picture.has_value());
    // The limit text must appear in the error exactly when the limits, and not the damaged body,
    // refused the picture.
    EXPECT_EQ(picture.error().find("at most 16384 a side and 40000000 in all") != std::string::npos,
              !c.within)
        << picture.error();
  }
}

}  // namespace
}  // namespace hv::picture
