#include "host/sent_previews.h"

#include <optional>
#include <vector>

#include "json/writer.h"

namespace hv::host {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// Walks compact JSON as our writer makes it (no white space). Each step answers the position just past
// what it read, or npos when the text is not what it should be.

std::size_t skip_string(std::string_view t, std::size_t at) {
  if (at >= t.size() || t[at] != '"') return npos;
  // A quote ends the string unless an odd run of backslashes comes before it. One search for the quote
  // crosses a whole preview (Base64 has neither character).
  for (std::size_t i = at + 1;; ++i) {
    i = t.find('"', i);
    if (i == npos) return npos;
    std::size_t backslashes = 0;
    while (t[i - 1 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return i + 1;
  }
}

std::size_t skip_value(std::string_view t, std::size_t at) {
  if (at >= t.size()) return npos;
  const char first = t[at];
  if (first == '"') return skip_string(t, at);
  if (first != '{' && first != '[') {
    std::size_t end = at;
    while (end < t.size() && t[end] != ',' && t[end] != '}' && t[end] != ']') ++end;
    return end;
  }
  std::size_t depth = 0;
  for (std::size_t i = at; i < t.size();) {
    const char c = t[i];
    if (c == '"') {
      i = skip_string(t, i);
      if (i == npos) return npos;
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    if ((c == '}' || c == ']') && --depth == 0) return i + 1;
    ++i;
  }
  return npos;
}

// One member of an object: its key's text (as written) and where its value lies.
struct Member {
  std::size_t begin = 0;  // the key's opening quote
  std::string_view key;
  std::size_t value = 0;
  std::size_t end = 0;  // past the value
};

// Calls `each(member)` for the members of the object at `at`; answers the position past it, or npos.
template <class Each>
std::size_t walk_object(std::string_view t, std::size_t at, Each&& each) {
  if (at >= t.size() || t[at] != '{') return npos;
  std::size_t i = at + 1;
  if (i < t.size() && t[i] == '}') return i + 1;
  while (true) {
    Member m;
    m.begin = i;
    const std::size_t key_end = skip_string(t, i);
    if (key_end == npos || key_end >= t.size() || t[key_end] != ':') return npos;
    m.key = t.substr(i + 1, key_end - i - 2);
    m.value = key_end + 1;
    m.end = skip_value(t, m.value);
    if (m.end == npos || m.end >= t.size()) return npos;
    each(m);
    if (t[m.end] == '}') return m.end + 1;
    if (t[m.end] != ',') return npos;
    i = m.end + 1;
  }
}

std::string_view string_content(std::string_view t, const Member& m) {
  return t.substr(m.value + 1, m.end - m.value - 2);
}

// A history item with its preview's member: the item, the span the member takes with one of its commas,
// so that the object stays well formed without it, and the span of its value. `index` is the item's place
// in the history.
struct Preview {
  std::string_view id;
  std::string_view hash;
  std::size_t cut_begin = 0;
  std::size_t cut_end = 0;
};

// The item at `at` when its preview's member is a string.
std::optional<Preview> read_item(std::string_view t, std::size_t at, std::size_t& end) {
  Preview p;
  bool has_preview = false;
  bool first = true;
  end = walk_object(t, at, [&](const Member& m) {
    const bool is_string = t[m.value] == '"';
    if (m.key == "id" && is_string) p.id = string_content(t, m);
    if (m.key == "hash" && is_string) p.hash = string_content(t, m);
    if (m.key == "imagePreviewBase64" && is_string) {
      has_preview = true;
      if (t[m.end] == ',') {
        p.cut_begin = m.begin;
        p.cut_end = m.end + 1;
      } else {
        p.cut_begin = first ? m.begin : m.begin - 1;
        p.cut_end = m.end;
      }
    }
    first = false;
  });
  if (end == npos || !has_preview) return std::nullopt;
  return p;
}

// The previews of the snapshot's history, in text order; none when the text is no snapshot.
std::optional<std::vector<Preview>> history_previews(std::string_view t) {
  std::size_t history = npos;
  if (walk_object(t, 0,
                  [&](const Member& m) {
                    if (m.key == "clipboardHistory" && t[m.value] == '[') history = m.value;
                  }) != t.size() ||
      history == npos) {
    return std::nullopt;
  }
  std::vector<Preview> previews;
  std::size_t i = history + 1;
  if (t[i] == ']') return previews;
  while (true) {
    std::size_t end = npos;
    if (t[i] != '{') return std::nullopt;
    if (auto p = read_item(t, i, end)) previews.push_back(*p);
    if (end == npos || end >= t.size()) return std::nullopt;
    if (t[end] == ']') return previews;
    if (t[end] != ',') return std::nullopt;
    i = end + 1;
  }
}

}  // namespace

std::string SentPreviews::pass(std::string_view t) {
  std::optional<std::vector<Preview>> previews = history_previews(t);
  if (!previews) return std::string(t);
  std::unordered_map<std::string, std::string> now;
  std::string out;
  std::size_t copied = 0;
  for (const Preview& p : *previews) {
    std::string id(p.id);
    const bool held = holds(id, p.hash);
    now.insert_or_assign(std::move(id), std::string(p.hash));
    if (held) {
      out.append(t, copied, p.cut_begin - copied);
      copied = p.cut_end;
    }
  }
  sent_ = std::move(now);
  out.append(t, copied);
  return out;
}

std::string SentPreviews::fill(std::string_view text, const platform::StatePreviews& previews) {
  std::size_t size = text.size();
  for (const platform::StatePreview& p : previews) size += p.base64->size() + 2;
  std::unordered_map<std::string, std::string> now;
  std::string out;
  out.reserve(size);
  std::size_t copied = 0;
  for (const platform::StatePreview& p : previews) {
    out.append(text, copied, p.at - copied);
    copied = p.at + platform::kLeftOutPreview.size();
    if (!holds(p.id, p.hash)) {
      out.append(platform::kLeftOutPreview.substr(0, platform::kLeftOutPreview.size() - 4));
      json::Writer(out).string(*p.base64);
    }
    now.insert_or_assign(p.id, p.hash);
  }
  sent_ = std::move(now);
  out.append(text, copied);
  return out;
}

bool SentPreviews::holds(const std::string& id, std::string_view hash) const {
  auto it = sent_.find(id);
  return it != sent_.end() && it->second == hash;
}

}  // namespace hv::host
