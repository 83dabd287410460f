#include "clipboard/picture_codec.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>

#include "base/base64.h"

namespace hv::clipboard {
namespace {

struct PngSink {
  std::vector<std::uint8_t> bytes;
  std::optional<std::size_t> cap;
  bool over_cap = false;
};

void write_to_sink(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  if (sink->cap && sink->bytes.size() + length > *sink->cap) {
    sink->over_cap = true;
    png_error(png, "PNG larger than the cap");
  }
  sink->bytes.insert(sink->bytes.end(), data, data + length);
}

void flush_sink(png_structp) {}

void on_png_error(png_structp png, png_const_charp message) {
  auto* text = static_cast<std::string*>(png_get_error_ptr(png));
  if (text != nullptr) *text = message;
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// The libpng calls that may jump back; kept apart so no object with a destructor lives across setjmp.
bool write_png(png_structp png, png_infop info, const RgbaPicture& picture, PngSink& sink) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, &sink, write_to_sink, flush_sink);
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  const std::size_t stride = std::size_t{picture.width} * 4;
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    png_write_row(png, const_cast<png_bytep>(picture.pixels.data() + y * stride));
  }
  png_write_end(png, nullptr);
  return true;
}

// The overlap, in units of 1/(source × target) of the source, of source pixel `i` with target pixel `t`:
// target pixel t covers [t·source, (t+1)·source) and source pixel i covers [i·target, (i+1)·target).
std::uint64_t overlap(std::uint64_t i, std::uint64_t t, std::uint64_t source, std::uint64_t target) {
  const std::uint64_t lo = std::max(i * target, t * source);
  const std::uint64_t hi = std::min((i + 1) * target, (t + 1) * source);
  return hi > lo ? hi - lo : 0;
}

}  // namespace

std::expected<RgbaPicture, PictureDecodeError> decode_picture_base64(std::string_view base64) {
  auto bytes = base::decode_base64(base64);
  if (!bytes) return std::unexpected(PictureDecodeError{true, std::move(bytes.error())});
  auto picture = picture::decode_picture(*bytes);
  if (!picture) return std::unexpected(PictureDecodeError{false, std::move(picture.error())});
  return std::move(*picture);
}

std::expected<std::vector<std::uint8_t>, std::string> encode_png(const RgbaPicture& picture,
                                                                 std::optional<std::size_t> cap) {
  if (picture.width == 0 || picture.height == 0 ||
      picture.pixels.size() < std::size_t{picture.width} * picture.height * 4) {
    return std::unexpected(std::string("Picture has no pixels"));
  }
  std::string error = "PNG encoder failed";
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, on_png_error, on_png_warning);
  if (png == nullptr) return std::unexpected(error);
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return std::unexpected(error);
  }
  PngSink sink;
  sink.cap = cap;
  const bool ok = write_png(png, info, picture, sink);
  png_destroy_write_struct(&png, &info);
  if (!ok) return std::unexpected(error);
  return std::move(sink.bytes);
}

std::pair<std::uint32_t, std::uint32_t> fit_within(std::uint32_t width, std::uint32_t height,
                                                   std::uint32_t side) {
  if (width <= side && height <= side) return {width, height};
  const double ratio = std::min(static_cast<double>(side) / width, static_cast<double>(side) / height);
  const auto scaled = [ratio](std::uint32_t n) {
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(n * ratio)));
  };
  return {scaled(width), scaled(height)};
}

RgbaPicture reduce_by_area_average(const RgbaPicture& source, std::uint32_t width, std::uint32_t height) {
  const std::uint64_t sw = source.width;
  const std::uint64_t sh = source.height;
  RgbaPicture out{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  // Every target pixel gathers weights summing to sw × sh; the sums stay exact in 64-bit integers
  // (255 × 40 megapixels at most).
  const std::uint64_t total = sw * sh;
  std::vector<std::uint64_t> row(std::size_t{width} * 4);
  std::vector<std::uint64_t> sums(std::size_t{width} * 4);
  for (std::uint64_t ty = 0; ty < height; ++ty) {
    std::fill(sums.begin(), sums.end(), 0);
    const std::uint64_t first_y = ty * sh / height;
    const std::uint64_t last_y = std::min(sh - 1, ((ty + 1) * sh - 1) / height);
    for (std::uint64_t sy = first_y; sy <= last_y; ++sy) {
      const std::uint64_t wy = overlap(sy, ty, sh, height);
      if (wy == 0) continue;
      const std::uint8_t* src = source.pixels.data() + sy * sw * 4;
      std::fill(row.begin(), row.end(), 0);
      for (std::uint64_t tx = 0; tx < width; ++tx) {
        const std::uint64_t first_x = tx * sw / width;
        const std::uint64_t last_x = std::min(sw - 1, ((tx + 1) * sw - 1) / width);
        for (std::uint64_t sx = first_x; sx <= last_x; ++sx) {
          const std::uint64_t wx = overlap(sx, tx, sw, width);
          for (int c = 0; c < 4; ++c) row[tx * 4 + c] += wx * src[sx * 4 + c];
        }
      }
      for (std::size_t k = 0; k < sums.size(); ++k) sums[k] += wy * row[k];
    }
    std::uint8_t* dst = out.pixels.data() + ty * width * 4;
    for (std::size_t k = 0; k < sums.size(); ++k)
      dst[k] = static_cast<std::uint8_t>((sums[k] + total / 2) / total);
  }
  return out;
}

RgbaPicture fit_picture(const RgbaPicture& source, std::uint32_t side) {
  const auto [width, height] = fit_within(source.width, source.height, side);
  if (width == source.width && height == source.height) return source;
  return reduce_by_area_average(source, width, height);
}

std::optional<std::string> make_image_preview(const RgbaPicture& picture) {
  auto png = encode_png(fit_picture(picture, kPreviewSide));
  if (!png) return std::nullopt;
  return base::encode_base64(*png);
}

}  // namespace hv::clipboard
