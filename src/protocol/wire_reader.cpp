// Reading one frame body into a WireMessage. The whole value is parsed first, since the tag may stand
// anywhere; errors met while the text and the tag are read carry a position, field errors do not.

#include <fmt/format.h>

#include <array>
#include <optional>
#include <span>
#include <utility>

#include "json/record.h"
#include "json/value.h"
#include "protocol/frame.h"
#include "protocol/records_json.h"
#include "protocol/secret_quotes.h"
#include "protocol/wire_records.h"

namespace hv::protocol {

namespace {

using json::Record;
using namespace wire_records;

template <std::size_t I>
bool read_variant(json::Source& s, WireMessage& out) {
  using T = std::variant_alternative_t<I, WireMessage>;
  static_assert(
      std::is_same_v<const Record<T>*, std::remove_cv_t<std::tuple_element_t<I, decltype(kRecords)>>>);
  T value{};
  if (!json::read_record(s, *std::get<I>(kRecords), value)) return false;
  out.emplace<I>(std::move(value));
  return true;
}

using VariantReader = bool (*)(json::Source&, WireMessage&);
constexpr auto kReaders = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<VariantReader, kVariantCount>{&read_variant<I>...};
}
(std::make_index_sequence<kVariantCount>{});

constexpr json::ValueSourceOptions kLinkOptions{.long_array = json::LongArray::InSequence};

std::string unknown_variant_text(std::string_view tag) {
  std::string text = fmt::format("unknown variant `{}`, expected one of ", tag);
  for (std::size_t i = 0; i < kWireTags.size(); ++i) {
    if (i > 0) text += ", ";
    text += fmt::format("`{}`", kWireTags[i]);
  }
  return text;
}

std::string with_position(std::string message, json::Position at) {
  return json::Error{std::move(message), at}.text();
}

// Where a value that starts after `offset` (white space and one ':' skipped) begins in the body.
json::Position position_of_value_after(std::string_view body, std::size_t offset) {
  while (offset < body.size() && (body[offset] == ' ' || body[offset] == '\t' || body[offset] == '\n' ||
                                  body[offset] == '\r' || body[offset] == ':'))
    ++offset;
  json::Position p;
  for (std::size_t i = 0; i < offset; ++i) {
    if (body[i] == '\n') {
      ++p.line;
      p.column = 0;
    } else {
      ++p.column;
    }
  }
  return p;
}

std::size_t offset_of(std::string_view body, json::Position p) {
  std::size_t offset = 0;
  for (std::uint32_t line = 1; line < p.line && offset < body.size(); ++offset)
    if (body[offset] == '\n') ++line;
  return offset + p.column;
}

// Positions of a parsed body, worked out from its text only when an error needs one.

// Where the whole value ends.
json::Position root_end(std::string_view body) {
  json::TextSource s(body);
  s.skip();
  return s.position();
}

// Where the `nth` "type" key of the top-level object ends (just after its closing quote) and where its value
// ends.
std::pair<json::Position, json::Position> type_entry(std::string_view body, std::size_t nth) {
  json::TextSource s(body);
  s.begin_object();
  for (;;) {
    std::string_view key;
    bool more = false;
    if (!s.next_key(key, more) || !more) return {};
    if (key == "type" && nth-- == 0) {
      const json::Position key_end = s.position();
      s.skip();
      return {key_end, s.position()};
    }
    s.skip();
  }
}

// Where the first element of the top-level array ends.
json::Position first_element_end(std::string_view body) {
  json::TextSource s(body);
  bool more = false;
  s.begin_array();
  s.next_element(more);
  s.skip();
  return s.position();
}

// Checks a tag value and gives its alternative index. Reading stops after a scalar tag, and before a
// container one, whose contents are never looked at. `positions()` gives where the tag starts and ends.
template <class Positions>
std::expected<std::size_t, ReadError> tag_index(const json::Value& tag, Positions positions) {
  if (tag.kind() != json::Kind::String) {
    const bool container = tag.kind() == json::Kind::Array || tag.kind() == json::Kind::Object;
    const auto [start, end] = positions();
    return std::unexpected(ReadError(
        with_position(fmt::format("invalid type: {}, expected variant identifier", json::describe(tag)),
                      container ? start : end)));
  }
  const std::string_view name = tag.as_string();
  for (std::size_t i = 0; i < kWireTags.size(); ++i)
    if (kWireTags[i] == name) return i;
  ReadError error(with_position(unknown_variant_text(name), positions().second));
  error.unknown_tag = name;
  return std::unexpected(std::move(error));
}

// The secret fields of the pairing messages, by key and by place in the array form.
struct SecretField {
  std::size_t variant;
  std::string_view key;
  std::size_t element;
};
constexpr SecretField kSecretFields[] = {
    {0, "pin", 3}, {0, "authToken", 4}, {0, "googleIdToken", 6}, {1, "authToken", 1}};

// Collected before reading, which moves strings out of the value.
SecretQuotes secret_quotes(std::size_t variant, const json::Value& object,
                           std::span<const json::Value> elements) {
  SecretQuotes quotes;
  for (const SecretField& f : kSecretFields) {
    if (f.variant != variant) continue;
    if (object.kind() == json::Kind::Object) {
      for (const json::Member& m : object.as_object())
        if (m.key == f.key) quotes.note(m.value);
    } else if (f.element < elements.size()) {
      quotes.note(elements[f.element]);
    }
  }
  return quotes;
}

ReadError field_error(const json::Error& error, const SecretQuotes& quotes) {
  ReadError out(error.text());
  quotes.apply(out);
  return out;
}

}  // namespace

bool read_into(json::Source& s, OfferedFile& out) {
  return json::read_record(s, kOfferedFile, out);
}

std::expected<WireMessage, ReadError> read_wire_message(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed) return std::unexpected(ReadError(parsed.error().text()));
  json::Value& root = *parsed;

  WireMessage message;
  if (root.kind() == json::Kind::Object) {
    const json::Value* tag = nullptr;
    std::optional<std::size_t> index;
    for (const json::Member& m : root.as_object()) {
      if (m.key != "type") continue;
      if (tag)
        return std::unexpected(ReadError(with_position("duplicate field `type`", type_entry(body, 1).first)));
      tag = &m.value;
      // An unknown or ill-typed tag ends reading where it stands, before any later entry is looked at.
      auto found = tag_index(*tag, [&] {
        const auto [key_end, value_end] = type_entry(body, 0);
        return std::pair{position_of_value_after(body, offset_of(body, key_end)), value_end};
      });
      if (!found) return std::unexpected(std::move(found.error()));
      index = *found;
    }
    if (!index) return std::unexpected(ReadError(with_position("missing field `type`", root_end(body))));
    const auto quotes = secret_quotes(*index, root, {});
    // "type" is no field of any variant, so the record reader skips it like any other unknown key.
    json::ValueSource source(std::move(root), kLinkOptions);
    if (!kReaders[*index](source, message)) return std::unexpected(field_error(source.error(), quotes));
    return message;
  }
  if (root.kind() == json::Kind::Array) {
    const std::span<const json::Value> elements = root.as_array();
    if (elements.empty())
      return std::unexpected(ReadError(with_position("missing field `type`", root_end(body))));
    auto index = tag_index(elements.front(), [&] {
      const std::size_t after_bracket = body.find('[') + 1;
      return std::pair{position_of_value_after(body, after_bracket), first_element_end(body)};
    });
    if (!index) return std::unexpected(std::move(index.error()));
    const std::span<const json::Value> rest = elements.subspan(1);
    const auto quotes = secret_quotes(*index, json::Value{}, rest);
    json::ValueSource source(rest, kLinkOptions);
    if (!kReaders[*index](source, message)) return std::unexpected(field_error(source.error(), quotes));
    return message;
  }
  return std::unexpected(ReadError(with_position(
      fmt::format("invalid type: {}, expected internally tagged enum WireMessage", json::describe(root)),
      root_end(body))));
}

}  // namespace hv::protocol
