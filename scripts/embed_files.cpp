// Build tool: turns the front end's build output and the window icons into generated C++ that holds each
// file Brotli-compressed, with the script hash sources of every inline script of the pages.
//
//   embed_files <output.cpp> <dist folder> <icons folder> <dist file>... -- <icon file>...
//
// The dist folder must hold exactly the named files: a missing file or any other file stops the build, so
// a change in the front end's output names cannot go unnoticed.

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Input {
  std::string key;  // the path key, with a leading "/"
  fs::path path;
};

bool read_whole(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), {});
  return !in.bad();
}

std::string compress(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return {};
  }
  out.resize(size);
  return out;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// "'sha256-<base64>'" for each <script> element without a src attribute, in page order.
std::vector<std::string> inline_script_hashes(const std::string& page) {
  std::vector<std::string> hashes;
  const std::string folded = lower(page);
  std::size_t at = 0;
  while ((at = folded.find("<script", at)) != std::string::npos) {
    std::size_t tag_end = folded.find('>', at);
    if (tag_end == std::string::npos) break;
    std::string_view tag(folded.data() + at, tag_end - at);
    std::size_t close = folded.find("</script", tag_end);
    if (close == std::string::npos) break;
    if (tag.find(" src=") == std::string_view::npos && tag.find("\tsrc=") == std::string_view::npos &&
        tag.find("\nsrc=") == std::string_view::npos) {
      unsigned char digest[SHA256_DIGEST_LENGTH];
      SHA256(reinterpret_cast<const unsigned char*>(page.data() + tag_end + 1), close - tag_end - 1, digest);
      unsigned char encoded[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
      int n = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
      hashes.push_back("'sha256-" + std::string(reinterpret_cast<char*>(encoded), n) + "'");
    }
    at = close;
  }
  return hashes;
}

std::string cpp_literal(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

void write_bytes(std::string& out, const std::string& name, const std::string& bytes) {
  out += "alignas(16) constexpr unsigned char " + name + "[] = {";
  char buf[8];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 20 == 0) out += "\n   ";
    std::snprintf(buf, sizeof buf, " %u,", static_cast<unsigned char>(bytes[i]));
    out += buf;
  }
  out += "\n};\n";
}

int fail(const std::string& message) {
  std::fprintf(stderr, "embed_files: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return fail("usage: embed_files <output.cpp> <dist> <icons> <dist file>... -- <icon>...");
  const fs::path output = argv[1];
  const fs::path dist = argv[2];
  const fs::path icons = argv[3];
  std::vector<Input> pages;
  std::vector<Input> icon_inputs;
  bool in_icons = false;
  for (int i = 4; i < argc; ++i) {
    std::string name = argv[i];
    if (name == "--") {
      in_icons = true;
    } else if (in_icons) {
      icon_inputs.push_back({"icons/" + name, icons / name});
    } else {
      pages.push_back({"/" + name, dist / name});
    }
  }

  // The dist folder holds exactly the expected files.
  std::set<std::string> expected;
  for (const Input& page : pages) expected.insert(page.key.substr(1));
  std::error_code ec;
  std::vector<std::string> problems;
  std::set<std::string> found;
  for (fs::recursive_directory_iterator it(dist, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory()) continue;
    std::string relative = it->path().lexically_relative(dist).generic_string();
    found.insert(relative);
    if (!expected.contains(relative)) problems.push_back("unexpected file " + (dist / relative).string());
  }
  if (ec) return fail("cannot list " + dist.string() + ": " + ec.message());
  for (const std::string& name : expected) {
    if (!found.contains(name)) problems.push_back("missing file " + (dist / name).string());
  }
  if (!problems.empty()) {
    std::string text = "the front end's build output is not what the program embeds:";
    for (const std::string& p : problems) text += "\n  " + p;
    return fail(text);
  }

  std::string out =
      "// Generated by embed_files from the front end's build output and the icons; do not edit.\n"
      "#include \"app/embedded_files.h\"\n\nnamespace hv::app {\nnamespace {\n\n";
  std::string page_table;
  std::string icon_table;
  std::string hash_table;
  int index = 0;
  for (std::vector<Input>* list : {&pages, &icon_inputs}) {
    for (const Input& input : *list) {
      std::string bytes;
      if (!read_whole(input.path, bytes)) return fail("cannot read " + input.path.string());
      std::string stored = compress(bytes);
      if (stored.empty() && !bytes.empty()) return fail("cannot compress " + input.path.string());
      std::string name = "kStored" + std::to_string(index++);
      write_bytes(out, name, stored);
      std::string row =
          "    {" + cpp_literal(input.key) + ", " + name + ", " + std::to_string(bytes.size()) + "},\n";
      (list == &pages ? page_table : icon_table) += row;
      if (list == &pages && input.key.ends_with(".html")) {
        std::string hashes_name = name + "Hashes";
        std::vector<std::string> hashes = inline_script_hashes(bytes);
        out += "constexpr std::string_view " + hashes_name + "[] = {";
        for (const std::string& h : hashes) out += cpp_literal(h) + ", ";
        // An array cannot be empty; the row below takes only the real count.
        out += hashes.empty() ? "\"\"};\n" : "};\n";
        hash_table += "    {" + cpp_literal(input.key) + ", std::span<const std::string_view>(" +
                      hashes_name + ", " + std::to_string(hashes.size()) + ")},\n";
      }
      out += "\n";
    }
  }
  out += "constexpr EmbeddedFile kPageFiles[] = {\n" + page_table + "};\n";
  out += "constexpr EmbeddedFile kIconFiles[] = {\n" + icon_table + "};\n";
  out += "constexpr CspHashes kCspHashes[] = {\n" + hash_table + "};\n\n}  // namespace\n\n";
  out += "std::span<const EmbeddedFile> embedded_page_files() { return kPageFiles; }\n";
  out += "std::span<const EmbeddedFile> embedded_icon_files() { return kIconFiles; }\n";
  out += "std::span<const CspHashes> embedded_csp_hashes() { return kCspHashes; }\n\n";
  out += "}  // namespace hv::app\n";

  // Written beside, then renamed, so an interrupted run leaves no half file behind.
  fs::path temp = output;
  temp += ".tmp";
  {
    std::ofstream file(temp, std::ios::binary | std::ios::trunc);
    file << out;
    if (!file.flush()) return fail("cannot write " + temp.string());
  }
  fs::rename(temp, output, ec);
  if (ec) return fail("cannot write " + output.string() + ": " + ec.message());
  return 0;
}
