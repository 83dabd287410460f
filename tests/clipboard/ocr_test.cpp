/*
 * Tests the OCR path, which takes a base64 picture, writes it to a private temporary file, runs an
 * engine program on it and returns the text or a worded error. Most cases use OcrFixture to write
 * a shell script as the engine, so the test sets the language list, exit code, output and timing.
 * The RealTesseract cases run the installed tesseract and are skipped when it is absent. Language
 * choice and the user's language list are checked as pure functions, with the environment passed
 * in as a lambda.
 */
#include "clipboard/ocr.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/base64.h"
#include "clipboard/picture_codec.h"
#include "platform_linux/linux_private_temp.h"
#include "platform_linux/linux_process_runner.h"
#include "support/missing_facility.h"
#include "support/temp_folder.h"

namespace hv::clipboard {
namespace {

// A 40 × 20 picture with every byte 255, so it is opaque white and holds no text; the engine still
// gets a valid PNG to read.
std::string blank_png_base64() {
  return base::encode_base64(*encode_png(RgbaPicture{40, 20, std::vector<std::uint8_t>(40 * 20 * 4, 255)}));
}

// Reads the whole file as raw bytes and encodes them unchanged, so a stored PNG reaches run_ocr
// exactly as it is on disk.
std::string file_base64(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  return base::encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Each fixture owns its own temporary folder for the engine script, a process runner and a
// private-temp provider; run_ocr borrows the runner and temp for each call.
struct OcrFixture {
  explicit OcrFixture(const std::string& engine_script = {}) {
    // No variable is ever found, so the user-language step adds nothing and the result cannot
    // depend on the locale of the machine running the tests.
    settings.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    if (!engine_script.empty()) {
      // With a script, the engine is an executable file in the fixture's folder. With no script,
      // settings.engine keeps its default, which the RealTesseract cases rely on.
      settings.engine = (folder.path() / "engine").string();
      std::ofstream(settings.engine) << "#!/bin/sh\n" << engine_script;
      // owner_all gives mode 700, which makes the script executable by the test user.
      std::filesystem::permissions(settings.engine, std::filesystem::perms::owner_all);
    }
  }
  // Every run uses the same runner, temp and settings, so a test can change settings (the time
  // limit) between runs.
  std::expected<std::string, std::string> run(std::string_view base64) {
    return run_ocr({runner, temp}, base64, settings);
  }
  hv::testing::TempFolder folder;
  platform::LinuxProcessRunner runner;
  platform::LinuxPrivateTemp temp;
  OcrSettings settings;
};

TEST(ChooseOcrLanguage, VietnameseThenTheUsersThenTheFirstButTheDetector) {
  struct Case {
    std::vector<std::string> listed;
    std::vector<std::string> user;
    std::optional<std::string> chosen;
  };
  // Expected order of preference: vie if listed, then the first user language that is listed, then
  // the first listed entry other than osd. osd alone or an empty list gives nothing.
  const Case cases[] = {
      {{"eng", "osd", "vie"}, {"eng"}, "vie"},
      {{"deu", "eng", "osd"}, {"fra", "eng"}, "eng"},
      {{"osd", "deu"}, {"eng"}, "deu"},
      {{"osd"}, {}, std::nullopt},
      {{}, {"eng"}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(choose_ocr_language(c.listed, c.user), c.chosen);
}

TEST(UserOcrLanguages, LanguageEntriesThenLangAsThreeLetterCodes) {
  const auto env = [](std::string_view name) -> std::optional<std::string> {
    if (name == "LANGUAGE") return "fr_FR:de";
    if (name == "LANG") return "en_US.UTF-8";
    return std::nullopt;
  };
  // LANGUAGE is split on ':' and comes first, LANG comes last. Each entry is cut to its language
  // part and mapped to a three-letter code, so fr_FR becomes fra, de becomes deu and en_US.UTF-8
  // becomes eng.
  EXPECT_EQ(user_ocr_languages(env), (std::vector<std::string>{"fra", "deu", "eng"}));
}

TEST(RunOcr, UnreadableInputIsWordedByWhatFailed) {
  OcrFixture f("exit 0\n");
  // "%%%" is not base64 at all, so decoding fails. rfind(..., 0) == 0 checks only that the error
  // starts with the decode-failure prefix.
  EXPECT_EQ(f.run("%%%").error().rfind("Giải mã ảnh thất bại: ", 0), 0u);
  // Well-formed base64 whose bytes are not a picture fails at the format check, which has its own
  // prefix.
  EXPECT_EQ(f.run("aGVsbG8=").error().rfind("Định dạng ảnh không hợp lệ: ", 0), 0u);
}

TEST(RunOcr, TheEnginesFailuresAndItsPrivateFile) {
  // The stand-in lists its languages, then records the file's and folder's modes and the argument it got.
  struct Case {
    const char* name;
    std::string recognise;
    std::expected<std::string, std::string> result;
  };
  // Standard output is split into lines, each line is trimmed, and blank lines, including the one
  // holding only a form feed, are dropped. An empty stderr gives the generic message, and stderr
  // text is trimmed into the message.
  const Case cases[] = {
      {"lines joined, blanks dropped", "printf ' one \\n\\n\\ttwo\\n\\f'\n", "one\ntwo"},
      {"exit 3 with nothing on stderr", "exit 3\n",
       std::unexpected("Windows OCR lỗi: Không thể nhận diện văn bản")},
      {"its error text", "echo ' broken ' >&2; exit 1\n", std::unexpected("Windows OCR lỗi: broken")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hv::testing::TempFolder seen;
    // The script answers --list-langs with a header and then eng and osd. On the recognising call
    // it exits 9 unless its first argument is the file named in the environment and its fourth
    // argument is eng, so a wrong argument shows up as an unexpected result.
    OcrFixture f(
        "if [ \"$1\" = --list-langs ]; then echo 'List of available languages in \"x\" (2):'; "
        "echo eng; echo osd; exit 0; fi\n"
        "[ \"$1\" = \"$HALVORANTIS_OCR_FILE\" ] && [ \"$4\" = eng ] || exit 9\n"
        "stat -c %a \"$1\" > '" +
        (seen.path() / "file").string() + "'\nstat -c %a \"$(dirname \"$1\")\" > '" +
        (seen.path() / "folder").string() + "'\necho \"$1\" > '" + (seen.path() / "path").string() + "'\n" +
        c.recognise);
    EXPECT_EQ(f.run(blank_png_base64()), c.result);
    std::ifstream file_mode(seen.path() / "file"), folder_mode(seen.path() / "folder"),
        path(seen.path() / "path");
    std::string a, b, p;
    file_mode >> a;
    folder_mode >> b;
    std::getline(path, p);
    // The picture file must be readable only by its owner (600), and its folder only by its owner
    // (700), while the engine runs.
    EXPECT_EQ(a, "600");
    EXPECT_EQ(b, "700");
    // After run returns, whether it succeeded or failed, both the picture file and its private
    // folder are gone.
    EXPECT_FALSE(std::filesystem::exists(p));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(p).parent_path()));
  }
}

TEST(RunOcr, AnEngineNoLanguageAndOneThatOverrunsItsTime) {
  // The only listed language is osd, so choose_ocr_language gives nothing and the engine is never
  // asked to recognise.
  OcrFixture none("echo 'List of available languages in \"x\" (1):'; echo osd\n");
  EXPECT_EQ(none.run(blank_png_base64()).error(),
            "Windows OCR lỗi: Không tìm thấy gói ngôn ngữ Windows OCR trên máy");

  hv::testing::TempFolder seen;
  const auto pid_file = seen.path() / "pid";
  // exec replaces the shell with sleep, so the pid written by $$ is the pid of the sleeping
  // process itself.
  OcrFixture slow("echo $$ > '" + pid_file.string() + "'\nexec sleep 30\n");
  // A zero limit makes the run time out at once; the check below only needs the call to return
  // well before the 30 s sleep ends.
  slow.settings.time_limit = std::chrono::seconds(0);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(slow.run(blank_png_base64()).error(), "Windows OCR quá thời gian chờ (15 giây)");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  // Killed and waited for: no process of that id is left, not even a zombie.
  pid_t pid = 0;
  std::ifstream(pid_file) >> pid;
  ASSERT_GT(pid, 0);
  // kill with signal 0 only probes for the process; it fails once the process has been killed and
  // reaped.
  EXPECT_NE(::kill(pid, 0), 0);
}

class RealTesseract : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips the tests in this fixture on machines without /usr/bin/tesseract instead of failing
    // them.
    if (!std::filesystem::exists("/usr/bin/tesseract")) HV_MISSING_FACILITY("tesseract is not installed");
  }
};

TEST_F(RealTesseract, ReadsVietnameseAndEnglishLines) {
  OcrFixture f;
  const auto text = f.run(file_base64(HV_CLIPBOARD_TEST_DATA "/ocr_lines.png"));
  ASSERT_TRUE(text) << "[" << text.error() << "]";
  EXPECT_NE(text->find("Hello world"), std::string::npos) << *text;
  EXPECT_NE(text->find("Xin chào"), std::string::npos) << *text;
  // A blank picture succeeds with empty text; it is not treated as an error.
  EXPECT_EQ(f.run(blank_png_base64()), "");
}

TEST_F(RealTesseract, LanguagesFromItsDataFolder) {
  hv::testing::TempFolder only_eng;
  hv::testing::TempFolder empty;
  std::filesystem::path data;
  // The loop does not stop early, so if both folders hold eng.traineddata the later one in the
  // list wins.
  for (const char* dir : {"/usr/share/tesseract-ocr/5/tessdata", "/usr/share/tesseract-ocr/4.00/tessdata"}) {
    if (std::filesystem::exists(std::filesystem::path(dir) / "eng.traineddata")) data = dir;
  }
  ASSERT_FALSE(data.empty());
  // The copied folder holds only English data. Pointing TESSDATA_PREFIX at it makes the engine
  // list eng alone; pointing it at an empty folder makes it list nothing.
  std::filesystem::copy_file(data / "eng.traineddata", only_eng.path() / "eng.traineddata");
  ::setenv("TESSDATA_PREFIX", only_eng.path().c_str(), 1);
  OcrFixture f;
  const auto english = f.run(file_base64(HV_CLIPBOARD_TEST_DATA "/ocr_lines.png"));
  ::setenv("TESSDATA_PREFIX", empty.path().c_str(), 1);
  // The environment is reset before any assertion, so a failing check cannot leave TESSDATA_PREFIX
  // set for later tests.
  const auto none = f.run(blank_png_base64());
  ::unsetenv("TESSDATA_PREFIX");
  ASSERT_TRUE(english) << english.error();
  EXPECT_NE(english->find("Hello world"), std::string::npos);
  EXPECT_EQ(none, std::unexpected(
                      std::string("Windows OCR lỗi: Không tìm thấy gói ngôn ngữ Windows OCR trên máy")));
}

TEST_F(RealTesseract, AnOddTemporaryFolderNameRunsNothing) {
  hv::testing::TempFolder base;
  // The folder name holds a space, both kinds of quote and a command substitution. If any of these
  // went through a shell, a file named x would appear.
  const auto odd = base.path() / "a b'\"$(touch x)";
  std::filesystem::create_directories(odd);
  OcrFixture f;
  const char* before = std::getenv("TMPDIR");
  // The old value is copied into saved because the pointer from getenv may not survive setenv.
  const std::string saved = before ? before : "";
  ::setenv("TMPDIR", odd.c_str(), 1);
  const auto text = f.run(file_base64(HV_CLIPBOARD_TEST_DATA "/ocr_lines.png"));
  if (before) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  ASSERT_TRUE(text) << "[" << text.error() << "]";
  EXPECT_NE(text->find("Hello world"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists("x"));
  EXPECT_FALSE(std::filesystem::exists(odd / "x"));
  // The private folder made under this TMPDIR is removed after the run, leaving the odd folder
  // empty.
  EXPECT_TRUE(std::filesystem::is_empty(odd));
}

}  // namespace
}  // namespace hv::clipboard
