// PNG through libpng's simplified reader, which keeps its own error handling (no longjmp reaches us).
#include <png.h>

#include <memory>

#include "picture/format_readers.h"

namespace hv::picture::detail {
namespace {

struct PngImageFree {
  void operator()(png_image* image) const { png_image_free(image); }
};

std::string png_error(const png_image& image) {
  return std::string("PNG: ") + image.message;
}

// Starts a read: the header and every chunk before the pixels. `image` must be freed by the caller.
std::expected<Dimensions, std::string> begin_read(png_image& image, Bytes encoded) {
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, encoded.data(), encoded.size())) {
    return std::unexpected(png_error(image));
  }
  return Dimensions{image.width, image.height};
}

}  // namespace

std::expected<Dimensions, std::string> read_png_header(Bytes encoded) {
  png_image image{};
  std::unique_ptr<png_image, PngImageFree> release(&image);
  return begin_read(image, encoded);
}

std::expected<void, std::string> decode_png(Bytes encoded, Dimensions size, std::span<std::uint8_t> rgba) {
  png_image image{};
  std::unique_ptr<png_image, PngImageFree> release(&image);
  const auto read = begin_read(image, encoded);
  if (!read) return std::unexpected(read.error());
  // The size is that of the format asked for, not the file's own (grey or RGB pictures have fewer channels).
  image.format = PNG_FORMAT_RGBA;
  if (read->width != size.width || read->height != size.height || rgba.size() != PNG_IMAGE_SIZE(image)) {
    return std::unexpected(std::string("PNG: the header changed between reads"));
  }
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr))
    return std::unexpected(png_error(image));
  return {};
}

}  // namespace hv::picture::detail
