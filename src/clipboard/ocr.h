#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.h"
#include "picture/picture.h"
#include "platform/private_temp.h"
#include "platform/process_runner.h"

namespace hv::clipboard {

struct OcrSettings {
  std::string engine = "/usr/bin/tesseract";
  // The engine's runs together are killed once more whole seconds than this have passed.
  std::chrono::seconds time_limit{14};
  std::chrono::milliseconds poll_interval{40};
  // Where the user's languages are read from (LANGUAGE, LANG).
  base::EnvLookup env = base::process_env;
};

struct OcrServices {
  const platform::ProcessRunner& runner;
  const platform::PrivateTemp& temp;
};

// The picture fitted for recognition: a side of 3,841 pixels or more brings it inside 3,840 × 3,840.
picture::RgbaPicture fit_for_ocr(const picture::RgbaPicture& picture);

// The recognition language among those the engine lists: Vietnamese when there, else the first of the
// user's languages (three-letter codes of LANGUAGE's entries, then LANG's) that is there, else the first
// listed other than the script detector; none when nothing is listed.
std::optional<std::string> choose_ocr_language(const std::vector<std::string>& listed,
                                               const std::vector<std::string>& user_languages);

// The languages of the user, as the engine names them ("eng", "vie"), most preferred first.
std::vector<std::string> user_ocr_languages(const base::EnvLookup& env);

// The text in a picture given as Base64 of an encoded picture: written to a private temporary PNG, read by
// the recognition engine, the file removed after. The error is the user's text. Blocking, up to about 15 s.
std::expected<std::string, std::string> run_ocr(const OcrServices& services, std::string_view base64,
                                                const OcrSettings& settings);

}  // namespace hv::clipboard
