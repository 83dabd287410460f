// BMP: the header is checked here, byte by byte, before stb_image sees the file. Only the layouts stb_image
// reads are let through, the pixel rows must all be present in the file, and the dimensions are known
// before any allocation.
#include <climits>
#include <cstdlib>

#include "picture/format_readers.h"

namespace hv::picture::detail {
namespace {

constexpr std::size_t kFileHeaderSize = 14;

std::uint32_t u16_at(Bytes b, std::size_t at) {
  return b[at] | (std::uint32_t{b[at + 1]} << 8);
}
std::uint32_t u32_at(Bytes b, std::size_t at) {
  return u16_at(b, at) | (u16_at(b, at + 2) << 16);
}

bool known_info_size(std::uint32_t size) {
  // core (OS/2 1.x), info, info with masks, V4, V5
  return size == 12 || size == 40 || size == 56 || size == 108 || size == 124;
}

bool known_depth(std::uint32_t bits, bool core) {
  if (core) return bits == 1 || bits == 4 || bits == 8 || bits == 24;
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

}  // namespace

std::expected<Dimensions, std::string> read_bmp_header(Bytes encoded) {
  const auto refuse = [](const char* why) { return std::unexpected(std::string("BMP: ") + why); };
  if (encoded.size() < kFileHeaderSize + 4) return refuse("the header is cut short");
  const std::uint32_t pixels_at = u32_at(encoded, 10);
  const std::uint32_t info_size = u32_at(encoded, 14);
  if (!known_info_size(info_size)) return refuse("unknown header layout");
  if (encoded.size() < kFileHeaderSize + info_size) return refuse("the header is cut short");
  const bool core = info_size == 12;
  const std::size_t info = kFileHeaderSize;

  std::int64_t width = 0;
  std::int64_t height = 0;
  std::uint32_t planes = 0;
  std::uint32_t bits = 0;
  std::uint32_t compression = 0;
  if (core) {
    width = u16_at(encoded, info + 4);
    height = u16_at(encoded, info + 6);
    planes = u16_at(encoded, info + 8);
    bits = u16_at(encoded, info + 10);
  } else {
    width = static_cast<std::int32_t>(u32_at(encoded, info + 4));
    height = static_cast<std::int32_t>(u32_at(encoded, info + 8));  // negative: rows top to bottom
    planes = u16_at(encoded, info + 12);
    bits = u16_at(encoded, info + 14);
    compression = u32_at(encoded, info + 16);
  }
  if (planes != 1) return refuse("bad plane count");
  if (!known_depth(bits, core)) return refuse("unsupported bit depth");
  // 0: plain rows; 3: bit fields, which carry 16 or 32 bits a pixel. Run-length and embedded formats are
  // not read.
  if (compression != 0 && !(compression == 3 && (bits == 16 || bits == 32))) {
    return refuse("unsupported compression");
  }
  height = std::llabs(height);
  if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return refuse("no pixels");

  // The masks of a bit-field file with the plain info header follow it; the pixels follow everything.
  const std::uint64_t masks = info_size == 40 && compression == 3 ? 12 : 0;
  if (pixels_at < kFileHeaderSize + info_size + masks) return refuse("the pixels overlap the header");
  // Every row must be in the file (stb_image would read a missing one as zeros); compared by division, so
  // no product of declared sizes can wrap.
  const std::uint64_t row_bytes = (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4;
  const std::uint64_t room = pixels_at <= encoded.size() ? encoded.size() - pixels_at : 0;
  if (pixels_at > encoded.size() || static_cast<std::uint64_t>(height) > room / row_bytes) {
    return refuse("the pixel rows are cut short");
  }
  return Dimensions{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

std::expected<void, std::string> decode_bmp(Bytes encoded, Dimensions size, std::span<std::uint8_t> rgba) {
  const auto read = read_bmp_header(encoded);
  if (!read) return std::unexpected(read.error());
  if (read->width != size.width || read->height != size.height ||
      rgba.size() != std::size_t{size.width} * size.height * 4) {
    return std::unexpected(std::string("BMP: the header changed between reads"));
  }
  if (!stb_decode_bmp(encoded, size, rgba))
    return std::unexpected(std::string("BMP: the picture data is damaged"));
  return {};
}

}  // namespace hv::picture::detail
