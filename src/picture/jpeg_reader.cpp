// JPEG through libjpeg-turbo. Its errors leave by longjmp, so the code between setjmp and the library calls
// holds nothing with a destructor: the message is copied out, and strings are made after the jump.

// jpeglib.h uses size_t and FILE without declaring them.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <csetjmp>
#include <cstring>

#include "picture/format_readers.h"

namespace hv::picture::detail {
namespace {

// A progressive file may hold any number of scans, each a pass over the whole picture; a crafted one
// with thousands of tiny scans takes minutes. Real encoders write about ten.
constexpr int kMaxScans = 100;

struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void on_error(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, errors->message);
  std::longjmp(errors->jump, 1);
}

// Warnings (damaged data the library works around) are not printed; the picture is still used.
void no_output(j_common_ptr) {}

void on_progress(j_common_ptr cinfo) {
  auto* decompress = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (decompress->input_scan_number > kMaxScans) {
    auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::snprintf(errors->message, sizeof errors->message, "more than %d scans", kMaxScans);
    std::longjmp(errors->jump, 1);
  }
}

// One pass: the header, then (when `rgba` is not null) the pixels. False with `errors.message` set when
// the library refused the data.
bool run(Bytes encoded, Dimensions* size, std::uint8_t* rgba, ErrorManager& errors) {
  jpeg_decompress_struct cinfo{};
  jpeg_progress_mgr progress{};
  cinfo.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = on_error;
  errors.base.output_message = no_output;
  errors.message[0] = '\0';
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  progress.progress_monitor = on_progress;
  cinfo.progress = &progress;
  jpeg_mem_src(&cinfo, encoded.data(), static_cast<unsigned long>(encoded.size()));
  jpeg_read_header(&cinfo, TRUE);
  if (rgba == nullptr) {
    *size = Dimensions{cinfo.image_width, cinfo.image_height};
    jpeg_destroy_decompress(&cinfo);
    return true;
  }
  if (cinfo.image_width != size->width || cinfo.image_height != size->height) {
    std::snprintf(errors.message, sizeof errors.message, "the header changed between reads");
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // libjpeg-turbo converts grey, YCbCr and RGB straight to RGBA; CMYK files are refused by it here.
  cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  const std::size_t stride = std::size_t{size->width} * 4;
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = rgba + std::size_t{cinfo.output_scanline} * stride;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

}  // namespace

std::expected<Dimensions, std::string> read_jpeg_header(Bytes encoded) {
  ErrorManager errors;
  Dimensions size;
  if (!run(encoded, &size, nullptr, errors)) return std::unexpected(std::string("JPEG: ") + errors.message);
  return size;
}

std::expected<void, std::string> decode_jpeg(Bytes encoded, Dimensions size, std::span<std::uint8_t> rgba) {
  if (rgba.size() != std::size_t{size.width} * size.height * 4) {
    return std::unexpected(std::string("JPEG: wrong output size"));
  }
  ErrorManager errors;
  if (!run(encoded, &size, rgba.data(), errors))
    return std::unexpected(std::string("JPEG: ") + errors.message);
  return {};
}

}  // namespace hv::picture::detail
