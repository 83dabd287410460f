#include "clipboard/ocr.h"

#include <fmt/format.h>
#include <unicode/uloc.h>

#include <cstdlib>

#include "base/unicode.h"
#include "base/utf8.h"
#include "base/uuid.h"
#include "clipboard/picture_codec.h"

namespace hv::clipboard {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kNoLanguage = "Không tìm thấy gói ngôn ngữ Windows OCR trên máy";
constexpr std::string_view kNoText = "Không thể nhận diện văn bản";
constexpr std::string_view kTimedOut = "Windows OCR quá thời gian chờ (15 giây)";

std::string engine_error(std::string_view detail) {
  return fmt::format("Windows OCR lỗi: {}", detail);
}

// Lines of the engine's output, trimmed, blank ones dropped.
std::vector<std::string> lines_of(std::string_view output) {
  std::vector<std::string> lines;
  const std::string text = base::to_utf8_lossy(output);
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const auto line = base::trim_white_space(rest.substr(0, end));
    if (!line.empty()) lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return lines;
}

// One run of the engine within what is left of the shared time; the error is the user's text.
std::expected<std::string, std::string> run_engine(const OcrServices& services, const OcrSettings& settings,
                                                   std::vector<std::string> arguments,
                                                   const std::filesystem::path& file,
                                                   Clock::time_point started) {
  const auto spent = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started);
  if (spent > settings.time_limit) return std::unexpected(std::string(kTimedOut));
  platform::ProcessRequest request;
  request.program = settings.engine;
  request.arguments = std::move(arguments);
  // One thread: the engine's parallel sections spin while they wait, and on a busy machine that turns a
  // fraction of a second into many.
  request.environment = {{"HALVORANTIS_OCR_FILE", file.string()}, {"OMP_THREAD_LIMIT", "1"}};
  request.time_limit = settings.time_limit - spent;
  request.poll_interval = settings.poll_interval;
  auto result = services.runner.run(request);
  if (!result) {
    if (result.error().kind == platform::ProcessFailure::Kind::TimedOut) {
      return std::unexpected(std::string(kTimedOut));
    }
    return std::unexpected(result.error().message);
  }
  if (result->exit_code != 0) {
    const std::string text = base::to_utf8_lossy(result->standard_error);
    const auto trimmed = base::trim_white_space(text);
    return std::unexpected(engine_error(trimmed.empty() ? kNoText : trimmed));
  }
  return std::move(result->standard_output);
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

std::expected<std::string, std::string> recognise(const OcrServices& services, const OcrSettings& settings,
                                                  const std::filesystem::path& file) {
  const auto started = Clock::now();
  auto listing = run_engine(services, settings, {"--list-langs"}, file, started);
  if (!listing) return std::unexpected(std::move(listing.error()));
  std::vector<std::string> listed;
  for (std::string& line : lines_of(*listing)) {
    // The heading line names the data folder and ends with the count.
    if (line.find(' ') == std::string::npos) listed.push_back(std::move(line));
  }
  const auto language = choose_ocr_language(listed, user_ocr_languages(settings.env));
  if (!language) return std::unexpected(engine_error(kNoLanguage));
  auto output = run_engine(services, settings, {file.string(), "stdout", "-l", *language}, file, started);
  if (!output) return std::unexpected(std::move(output.error()));
  return join_lines(lines_of(*output));
}

}  // namespace

picture::RgbaPicture fit_for_ocr(const picture::RgbaPicture& picture) {
  return fit_picture(picture, kOcrSide);
}

std::optional<std::string> choose_ocr_language(const std::vector<std::string>& listed,
                                               const std::vector<std::string>& user_languages) {
  const auto has = [&listed](std::string_view name) {
    return std::find(listed.begin(), listed.end(), name) != listed.end();
  };
  if (has("vie")) return "vie";
  for (const std::string& language : user_languages) {
    if (has(language)) return language;
  }
  for (const std::string& language : listed) {
    if (language != "osd") return language;
  }
  return std::nullopt;
}

std::vector<std::string> user_ocr_languages(const base::EnvLookup& env) {
  const auto lookup = [&env](std::string_view name) { return env ? env(name) : base::process_env(name); };
  std::vector<std::string> locales;
  if (auto language = lookup("LANGUAGE")) {
    std::string_view rest = *language;
    while (!rest.empty()) {
      const auto end = rest.find(':');
      if (end != 0) locales.emplace_back(rest.substr(0, end));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  if (auto lang = lookup("LANG")) locales.push_back(*lang);
  std::vector<std::string> out;
  for (std::string& locale : locales) {
    // "vi_VN.UTF-8@euro": the language and region only.
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX") continue;
    const std::string code = uloc_getISO3Language(locale.c_str());
    if (!code.empty() && std::find(out.begin(), out.end(), code) == out.end()) out.push_back(code);
  }
  return out;
}

std::expected<std::string, std::string> run_ocr(const OcrServices& services, std::string_view base64,
                                                const OcrSettings& settings) {
  auto picture = decode_picture_base64(base64);
  if (!picture) {
    const std::string_view what =
        picture.error().base64_failed ? "Giải mã ảnh thất bại: " : "Định dạng ảnh không hợp lệ: ";
    return std::unexpected(std::string(what) + picture.error().message);
  }
  auto png = encode_png(fit_for_ocr(*picture));
  if (!png) return std::unexpected(fmt::format("Không thể lưu ảnh tạm OCR: {}", png.error()));
  // The picture may be private: an owner-only file in an owner-only folder of its own, both removed after.
  auto folder = services.temp.make_folder("halvorantis_ocr_");
  if (!folder) return std::unexpected(fmt::format("Không thể lưu ảnh tạm OCR: {}", folder.error()));
  const auto file = *folder / fmt::format("halvorantis_ocr_{}.png", base::new_uuid_v4());
  auto result = [&]() -> std::expected<std::string, std::string> {
    if (auto written = services.temp.write_new_file(file, *png); !written) {
      return std::unexpected(fmt::format("Không thể lưu ảnh tạm OCR: {}", written.error()));
    }
    return recognise(services, settings, file);
  }();
  services.temp.remove_folder(*folder);
  return result;
}

}  // namespace hv::clipboard
