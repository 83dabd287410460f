#pragma once

// Reading a command's arguments by key into typed values. Every failure is the router's invalid-arguments
// error: "invalid args `{key}` for command `{command}`: {reader's text}".

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "records/custom_macro.h"
#include "records/input_config.h"

namespace hv::app {

class CommandArgs {
 public:
  // `args` is the arguments object; it must outlive this reader.
  CommandArgs(std::string_view command, const json::Value& args) : command_(command), args_(args) {}

  // The value under `key`: missing, of the wrong type, or not decodable is an error. Keys that no argument
  // uses are ignored.
  template <class T>
  std::expected<T, std::string> get(std::string_view key) const {
    T out{};
    if (auto error = read(key, out); !error.empty()) return std::unexpected(std::move(error));
    return out;
  }

 private:
  // Empty on success, else the whole error text.
  std::string read(std::string_view key, bool& out) const;
  std::string read(std::string_view key, std::string& out) const;
  std::string read(std::string_view key, float& out) const;  // finite only
  // Missing or null: none.
  std::string read(std::string_view key, std::optional<std::uint32_t>& out) const;
  std::string read(std::string_view key, std::optional<std::string>& out) const;
  std::string read(std::string_view key, std::vector<std::string>& out) const;
  std::string read(std::string_view key, records::InputConfig& out) const;
  std::string read(std::string_view key, std::vector<records::CustomMacro>& out) const;

  template <class T>
  std::string read_plain(std::string_view key, T& out) const;
  template <class T>
  std::string read_optional(std::string_view key, std::optional<T>& out) const;
  const json::Value* find(std::string_view key, std::string& error) const;
  std::string fail(std::string_view key, std::string_view reason) const;

  std::string_view command_;
  const json::Value& args_;
};

}  // namespace hv::app
