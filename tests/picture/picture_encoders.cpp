/*
 * Turns an RGBA buffer into PNG, JPEG, lossless WebP or BMP bytes, so the reader tests have real
 * files to decode. The first three hand the pixels to libpng, libjpeg and libwebp and copy each
 * library's output into an Encoded byte vector. BMP is built by hand: little-endian header fields
 * written through put16 and put32, then bottom-up BGR or BGRA rows.
 */
#include "picture/picture_encoders.h"

// jpeglib.h uses size_t and FILE without declaring them.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>

#include <cstdlib>
#include <stdexcept>

namespace hv::picture::testing {

Encoded encode_png(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With a null buffer this call only reports the size needed; the second call writes into a
  // buffer of that size and sets size to the bytes used, which the resize then keeps.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr)) {
    throw std::runtime_error(image.message);
  }
  Encoded out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr)) {
    throw std::runtime_error(image.message);
  }
  out.resize(size);
  return out;
}

// The encoder's errors end the test program; nothing it is given here is refused.
Encoded encode_jpeg(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // The library grows buffer as it compresses; after jpeg_finish_compress, buffer and size hold
  // the whole file, which is copied out and then released with free.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_EXT_RGBA;
  // This must come after in_color_space is set, because the defaults are chosen from it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 100, TRUE);
  // A sampling factor of 1 on every component keeps chroma at full resolution instead of the
  // default subsampling.
  for (int i = 0; i < cinfo.num_components; ++i) {
    cinfo.comp_info[i].h_samp_factor = 1;
    cinfo.comp_info[i].v_samp_factor = 1;
  }
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // Each source row starts next_scanline × width × 4 bytes into the buffer.
    JSAMPROW row = const_cast<std::uint8_t*>(rgba.data()) + std::size_t{cinfo.next_scanline} * width * 4;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Encoded out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

Encoded encode_webp_lossless(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                             std::uint32_t height) {
  std::uint8_t* buffer = nullptr;
  // The stride is width × 4 bytes. A result of 0 means failure; any other result owns a buffer
  // that is released with WebPFree.
  const std::size_t size = WebPEncodeLosslessRGBA(
      rgba.data(), static_cast<int>(width), static_cast<int>(height), static_cast<int>(width * 4), &buffer);
  if (size == 0) throw std::runtime_error("WebP encoding failed");
  Encoded out(buffer, buffer + size);
  WebPFree(buffer);
  return out;
}

namespace {

// Writes the low 16 bits of v, low byte first; put32 writes its low half first, giving BMP's
// little-endian order.
void put16(Encoded& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Encoded& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

}  // namespace

Encoded encode_bmp(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height,
                   int bits) {
  // The 108-byte V4 header is used only at 32 bits, where it carries the alpha mask; 24 bits uses
  // the 40-byte header.
  const std::uint32_t info_size = bits == 32 ? 108 : 40;
  // Each row is padded to a multiple of 4 bytes. For 13 pixels at 24 bits: (312 + 31) / 32 × 4 =
  // 40 bytes, one more than the 39 bytes of pixels.
  const std::uint32_t row_bytes = (width * static_cast<std::uint32_t>(bits) + 31) / 32 * 4;
  const std::uint32_t pixels_at = 14 + info_size;
  Encoded out;
  out.push_back('B');
  out.push_back('M');
  put32(out, pixels_at + row_bytes * height);
  put32(out, 0);
  put32(out, pixels_at);
  put32(out, info_size);
  put32(out, width);
  put32(out, height);  // positive: rows bottom to top
  put16(out, 1);
  put16(out, static_cast<std::uint32_t>(bits));
  // 3 selects bit fields, using the masks written below; 0 is plain uncompressed rows.
  put32(out, bits == 32 ? 3 : 0);
  put32(out, row_bytes * height);
  put32(out, 2835);
  put32(out, 2835);
  put32(out, 0);
  put32(out, 0);
  if (bits == 32) {
    put32(out, 0x00ff0000);  // red, green, blue and alpha masks
    put32(out, 0x0000ff00);
    put32(out, 0x000000ff);
    put32(out, 0xff000000);
    put32(out, 0x73524742);          // "sRGB"
    out.resize(out.size() + 48, 0);  // end points and gamma, unused for sRGB
  }
  // y counts down from height - 1, so the bottom source row is written first. Testing y-- > 0 ends
  // the loop cleanly, even when height is 0.
  for (std::uint32_t y = height; y-- > 0;) {
    const std::size_t row_start = out.size();
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t* p = &rgba[(std::size_t{y} * width + x) * 4];
      out.push_back(p[2]);
      out.push_back(p[1]);
      out.push_back(p[0]);
      if (bits == 32) out.push_back(p[3]);
    }
    // Pads the row with zero bytes up to row_bytes.
    out.resize(row_start + row_bytes, 0);
  }
  return out;
}

}  // namespace hv::picture::testing
