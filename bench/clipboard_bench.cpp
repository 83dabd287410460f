// The clipboard's PNG encoder on 1080p and 4K pictures, beside the plain libpng encoder at the same settings
// (level 1, Sub filter) on the same pictures in the same run; with a display, also one watcher step on a
// 4K screenshot another program (xclip) holds.
//   clipboard_bench [reps=9]
// Pictures: "ui" is a screenshot of windows with text on a gradient; "photo" a smooth colour field with
// noise (the shared PNG baseline's two kinds, made the same way).
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clipboard/clipboard_access.h"
#include "clipboard/clipboard_watch.h"
#include "clipboard/picture_codec.h"
#include "platform_linux/gtk_clipboard.h"

namespace {

using Clock = std::chrono::steady_clock;
using hv::clipboard::RgbaPicture;

// A xorshift64 generator with shifts 13, 7 and 17. A zero state would stay zero, which is why the
// seeds are nonzero constants. Each call returns bits 11 to 42 of the state.
struct Rng {
  std::uint64_t s;
  std::uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<std::uint32_t>(s >> 11);
  }
};

// Returns a pointer to pixel (x, y) in a row-major RGBA buffer of 4 bytes per pixel. There is no
// bounds check, so callers clip first.
std::uint8_t* at(RgbaPicture& p, int x, int y) {
  return &p.pixels[(static_cast<std::size_t>(y) * p.width + x) * 4];
}

// Fills the half-open rectangle [x0,x1)×[y0,y1), clipped to the picture, with an opaque colour. A
// rectangle lying wholly outside the picture draws nothing.
void fill_rect(RgbaPicture& im, int x0, int y0, int x1, int y1, std::uint8_t r, std::uint8_t g,
               std::uint8_t b) {
  const int w = static_cast<int>(im.width), h = static_cast<int>(im.height);
  x0 = std::max(0, x0), y0 = std::max(0, y0), x1 = std::min(w, x1), y1 = std::min(h, y1);
  for (int y = y0; y < y1; y++) {
    for (int x = x0; x < x1; x++) {
      auto* p = at(im, x, y);
      p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
    }
  }
}

// Draws a smooth colour field from sines and cosines of the position across the rectangle, plus
// uniform noise in [-noise, noise]. With noise 6, rng%13-6 gives -6 to 6, and the result is
// clamped to 0..255. The max(1, …) keeps an empty width or height from dividing by zero.
void photo_rect(RgbaPicture& im, int x0, int y0, int x1, int y1, Rng& rng, int noise) {
  const int w = static_cast<int>(im.width), h = static_cast<int>(im.height);
  x0 = std::max(0, x0), y0 = std::max(0, y0), x1 = std::min(w, x1), y1 = std::min(h, y1);
  for (int y = y0; y < y1; y++) {
    for (int x = x0; x < x1; x++) {
      const double fx = static_cast<double>(x - x0) / std::max(1, x1 - x0);
      const double fy = static_cast<double>(y - y0) / std::max(1, y1 - y0);
      const int base[3] = {static_cast<int>(128 + 100 * std::sin(6.0 * fx + 2.0 * fy)),
                           static_cast<int>(120 + 90 * std::cos(4.0 * fy + fx)),
                           static_cast<int>(110 + 80 * std::sin(3.0 * (fx + fy)))};
      auto* p = at(im, x, y);
      for (int c = 0; c < 3; c++) {
        const int v = base[c] + static_cast<int>(rng.next() % (2 * noise + 1)) - noise;
        p[c] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
      }
      p[3] = 255;
    }
  }
}

// The layout is given in units of a 1920-wide screen and scaled by s, so the 4K picture is the
// 1080p one at twice the size. A fixed seed makes the same picture on every run.
RgbaPicture make_ui(int w, int h) {
  RgbaPicture im{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                 std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
  Rng rng{0x1234567ull};
  const double s = w / 1920.0;
  // Scales a 1080p length to this width: at 3840 wide, S(48) is 96.
  const auto S = [&](double v) { return static_cast<int>(std::lround(v * s)); };
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      auto* p = at(im, x, y);
      p[0] = static_cast<std::uint8_t>(20 + 60 * x / w);
      p[1] = static_cast<std::uint8_t>(40 + 80 * y / h);
      p[2] = static_cast<std::uint8_t>(120 + 100 * (x + y) / (w + h));
      p[3] = 255;
    }
  }
  // A dark taskbar strip along the bottom, with 12 randomly coloured icons on it.
  fill_rect(im, 0, h - S(48), w, h, 32, 32, 36);
  for (int i = 0; i < 12; i++) {
    fill_rect(im, S(60 + 56 * i), h - S(40), S(60 + 56 * i + 32), h - S(8),
              static_cast<std::uint8_t>(rng.next() % 256), static_cast<std::uint8_t>(rng.next() % 256),
              static_cast<std::uint8_t>(rng.next() % 256));
  }
  struct Win {
    int x0, y0, x1, y1;
  };
  const Win wins[3] = {
      {S(80), S(60), S(1100), S(800)}, {S(700), S(150), S(1800), S(980)}, {S(300), S(400), S(1300), S(1000)}};
  for (int wi = 0; wi < 3; wi++) {
    const Win& wn = wins[wi];
    // Filling one pixel beyond the window in grey before drawing the window over it leaves a
    // 1-pixel border, so the order of these fills matters.
    fill_rect(im, wn.x0 - 1, wn.y0 - 1, wn.x1 + 1, wn.y1 + 1, 90, 90, 90);
    fill_rect(im, wn.x0, wn.y0, wn.x1, wn.y0 + S(32), 235, 238, 245);
    fill_rect(im, wn.x0, wn.y0 + S(32), wn.x1, wn.y1, 255, 255, 255);
    fill_rect(im, wn.x0, wn.y0 + S(32), wn.x0 + S(220), wn.y1, 245, 246, 248);
    const int gw = S(8), gh = S(16), lead = S(22);
    for (int ty = wn.y0 + S(48); ty + gh < wn.y1 - S(10); ty += lead) {
      int x = wn.x0 + S(236);
      // Each text line ends up to S(300)-1 pixels short of the window edge. This random value is
      // drawn before the skip check, so skipped lines still advance the generator.
      const int line_end = wn.x1 - S(20) - static_cast<int>(rng.next() % static_cast<unsigned>(S(300)));
      // About one line in seven is left blank.
      if (rng.next() % 7 == 0) continue;
      while (x + gw < line_end) {
        // A word is 2 to 10 glyphs, and the extra gw after it leaves a space.
        const int word = 2 + rng.next() % 9;
        for (int c = 0; c < word && x + gw < line_end; c++, x += gw) {
          const std::uint32_t glyph = rng.next();
          for (int gy = S(3); gy < gh - S(3); gy++) {
            for (int gx = S(1); gx < gw - S(1); gx++) {
              // Picks a bit of the glyph's random value: at 1080p, gx=5 and gy=7 give (5/2)*4 +
              // (7/3)%4 = 10, so bit 10. At 4K, S(2) and S(3) double, so the same 16 bits are
              // spread over a glyph cell of twice the size.
              const std::uint32_t bit =
                  (glyph >> ((gx / std::max(1, S(2))) * 4 + (gy / std::max(1, S(3))) % 4)) & 1;
              if (!bit) continue;
              // Glyph pixels are one of four greys (20, 80, 140 or 200), with blue 10 higher.
              const auto v =
                  static_cast<std::uint8_t>(20 + 60 * ((gx + gy + static_cast<int>(glyph & 3)) % 4));
              auto* p = at(im, x + gx, ty + gy);
              p[0] = p[1] = v;
              p[2] = static_cast<std::uint8_t>(std::min(255, v + 10));
            }
          }
        }
        x += gw;
      }
    }
    // Only the second window gets a noisy photo patch, so the UI picture mixes flat areas, text
    // and photo content.
    if (wi == 1) photo_rect(im, wn.x0 + S(300), wn.y0 + S(300), wn.x0 + S(700), wn.y0 + S(600), rng, 6);
  }
  return im;
}

// The whole picture is the noisy field, with a seed of its own.
RgbaPicture make_photo(int w, int h) {
  RgbaPicture im{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                 std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
  Rng rng{0xabcdefull};
  photo_rect(im, 0, 0, w, h, rng, 6);
  return im;
}

// The reference: libpng's classic API to memory at level 1 with the Sub filter, nothing else.
void append(png_structp png, png_bytep data, png_size_t length) {
  // libpng hands back the output vector set in png_set_write_fn, and each chunk of written bytes
  // is appended to it.
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
void no_flush(png_structp) {}

std::vector<std::uint8_t> reference_encode(const RgbaPicture& im) {
  std::vector<std::uint8_t> out;
  // Reserves half the raw size as a guess, so the vector rarely has to regrow.
  out.reserve(im.pixels.size() / 2);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng jumps back here on any error during the writes below, and the bench then exits with
  // status 1.
  if (setjmp(png_jmpbuf(png))) std::exit(1);
  png_set_write_fn(png, &out, append, no_flush);
  png_set_IHDR(png, info, im.width, im.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < im.height; y++) {
    // Rows are passed straight from the RGBA buffer, each width*4 bytes after the one before.
    png_write_row(png, im.pixels.data() + static_cast<std::size_t>(y) * im.width * 4);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

struct Stat {
  double median, min, max;
};

// Runs f reps times and times each run. The median is index size/2 of the sorted times, so with 9
// reps it is the fifth fastest.
Stat time_ms(int reps, const std::function<void()>& f) {
  std::vector<double> t;
  for (int i = 0; i < reps; i++) {
    const auto start = Clock::now();
    f();
    t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(t.begin(), t.end());
  return {t[t.size() / 2], t.front(), t.back()};
}

void print(const char* kind, const char* size, const char* what, Stat s, std::size_t bytes) {
  // Widths line up with the header printed in main.
  std::printf("%-6s %-9s %-34s %9.1f %9.1f %9.1f %10zu\n", kind, size, what, s.median, s.min, s.max, bytes);
}

// One watcher step while xclip holds a 4K screenshot as "image/png".
void watch_step_on_x(int reps) {
  if (std::getenv("DISPLAY") == nullptr) {
    std::printf("(no DISPLAY: the watcher step on an xclip screenshot is skipped)\n");
    return;
  }
  // The 4K UI picture, encoded by the clipboard's own encoder, is written to a temporary file that
  // xclip reads.
  const auto png = *hv::clipboard::encode_png(make_ui(3840, 2160));
  const auto file =
      std::filesystem::temp_directory_path() / ("clipboard_bench_" + std::to_string(::getpid()) + ".png");
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  auto gtk = hv::platform::GtkThread::start();
  std::unique_ptr<hv::platform::GtkClipboardBackend> backend;
  if (gtk) {
    auto made =
        hv::platform::GtkClipboardBackend::create(gtk->context(), {.read_limit = std::chrono::seconds(30)});
    if (made) backend = std::move(*made);
  }
  if (!backend) {
    std::printf("(no GTK clipboard: the watcher step is skipped)\n");
    return;
  }
  // xclip serves the picture from the background (its output must not hold ours open); a new copy for each
  // step, as the watcher reads each copy once.
  const std::string command =
      "xclip -selection clipboard -t image/png -i '" + file.string() + "' >/dev/null 2>&1";
  hv::clipboard::ClipboardAccess access(*backend);
  std::vector<double> times;
  std::size_t bytes = 0;
  for (int rep = 0; rep < reps; ++rep) {
    // The change count is read before xclip runs, so the loop below can tell when the new copy has
    // arrived.
    const auto before = backend->change_count();
    if (std::system(command.c_str()) != 0) {
      std::printf("(xclip failed: the watcher step is skipped)\n");
      return;
    }
    // Waits up to 1000 × 10 ms = 10 s for the backend to see a new clipboard owner. If it never
    // does, the step runs anyway.
    for (int i = 0; i < 1000 && backend->change_count() == before; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Only the watcher step is timed, not xclip or the wait.
    const auto start = Clock::now();
    auto capture = hv::clipboard::clipboard_watch_step(access);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    const auto* image = std::get_if<hv::clipboard::ImageCapture>(&capture);
    if (image == nullptr) {
      std::printf("(the watcher step took no picture)\n");
      return;
    }
    // The bytes column here is the base64 text size of the last capture, about 4/3 of the PNG's
    // size.
    bytes = image->base64_png.size();
  }
  std::sort(times.begin(), times.end());
  const Stat s{times[times.size() / 2], times.front(), times.back()};
  print("ui", "3840x2160", "clipboard_watch_step (xclip PNG)", s, bytes);
  std::filesystem::remove(file);
}

}  // namespace

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::atoi(argv[1]) : 9;
  std::printf("libpng %s, reps=%d\n", png_get_libpng_ver(nullptr), reps);
  std::printf("%-6s %-9s %-34s %9s %9s %9s %10s\n", "image", "size", "operation", "median_ms", "min_ms",
              "max_ms", "bytes");
  struct Dim {
    int w, h;
  };
  // Four pictures: UI and photo at 1080p and 4K. Each is encoded by both encoders in the same run.
  for (const char* kind : {"ui", "photo"}) {
    for (const Dim d : {Dim{1920, 1080}, Dim{3840, 2160}}) {
      const RgbaPicture im = std::string(kind) == "ui" ? make_ui(d.w, d.h) : make_photo(d.w, d.h);
      char size[16];
      std::snprintf(size, sizeof size, "%dx%d", d.w, d.h);
      std::vector<std::uint8_t> out;
      // out keeps the last repetition's output, whose size is the one printed.
      const Stat reference = time_ms(reps, [&] { out = reference_encode(im); });
      print(kind, size, "enc libpng level 1 + SUB filter", reference, out.size());
      const Stat ours = time_ms(reps, [&] { out = *hv::clipboard::encode_png(im); });
      print(kind, size, "clipboard encode_png (no cap)", ours, out.size());
    }
  }
  // The watcher step runs last, after all the encoder rows.
  watch_step_on_x(reps);
  return 0;
}
