/*
 * Keeps the clipboard history, newest first, and a byte-bounded image cache keyed by item id. A
 * map holds the images, with a byte total, and a queue of ids in insertion order picks what to
 * evict. Every cache helper expects the caller to hold the write guard; the AppState-level
 * functions take it themselves. A separate field records the hash of the program's own last
 * clipboard write.
 */
#include "state/clipboard_history.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "state/list_filters.h"

namespace hv::state {

namespace {

// Saturates at zero, so a total that is already off can never wrap below zero.
void subtract_size(StateInner& inner, std::uint64_t size) {
  inner.image_cache_bytes = inner.image_cache_bytes > size ? inner.image_cache_bytes - size : 0;
}

// Caps the total at the largest uint64 rather than wrapping around to a small number.
void add_size(StateInner& inner, std::uint64_t size) {
  const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - inner.image_cache_bytes;
  inner.image_cache_bytes += std::min(size, room);
}

// Drops the unpinned items nearest the end (the oldest) while the history is over its limit.
void trim_history(StateInner& inner) {
  auto& history = inner.clipboard_history;
  while (history.size() > kClipboardHistoryLimit) {
    // Searches from the back, where the oldest items are. std::next(it).base() turns the reverse
    // iterator into the forward iterator of the same element.
    auto oldest_unpinned = std::find_if(history.rbegin(), history.rend(),
                                        [](const records::ClipboardItem& i) { return !i.pinned; });
    // When every item is pinned, the history stays over the limit.
    if (oldest_unpinned == history.rend()) return;
    // The id is copied before the erase destroys the item.
    const std::string id = oldest_unpinned->id;
    history.erase(std::next(oldest_unpinned).base());
    evict_clipboard_image(inner, id);
  }
}

}  // namespace

void add_clipboard_item(const AppState& state, records::ClipboardItem item,
                        std::optional<std::string> full_image) {
  {
    auto guard = state.inner->write();
    StateInner& in = *guard;
    auto& history = in.clipboard_history;
    // Duplicates are found by content hash only. Such an item keeps its place in the count, so no
    // trimming is needed on that path.
    auto same = std::find_if(history.begin(), history.end(),
                             [&](const records::ClipboardItem& i) { return i.hash == item.hash; });
    if (same != history.end()) {
      records::ClipboardItem kept = std::move(*same);
      history.erase(same);
      kept.source_device = std::move(item.source_device);
      kept.timestamp = item.timestamp;
      // The new image replaces any cached under the kept id, which the history still uses.
      if (full_image) cache_clipboard_image(in, kept.id, std::move(*full_image));
      history.insert(history.begin(), std::move(kept));
    } else {
      if (full_image) cache_clipboard_image(in, item.id, std::move(*full_image));
      history.insert(history.begin(), std::move(item));
      trim_history(in);
    }
  }
  emit_state_updated(state);
}

void cache_clipboard_image(StateInner& inner, const std::string& item_id, std::string image) {
  evict_clipboard_image(inner, item_id);
  const std::uint64_t size = image.size();
  // An oversize image is skipped, but the loop below still runs.
  if (size <= kImageEntryLimit) {
    inner.image_cache.emplace(item_id, std::make_shared<const std::string>(std::move(image)));
    inner.image_cache_order.push_back(item_id);
    add_size(inner, size);
  }
  // The newest entry is last in the queue, so it goes only after every older one.
  while (inner.image_cache_bytes > kImageCacheLimit && !inner.image_cache_order.empty()) {
    const std::string oldest = std::move(inner.image_cache_order.front());
    inner.image_cache_order.pop_front();
    auto it = inner.image_cache.find(oldest);
    // Ids with no cache entry are dropped from the queue without changing the byte total.
    if (it == inner.image_cache.end()) continue;
    subtract_size(inner, it->second->size());
    inner.image_cache.erase(it);
  }
}

void evict_clipboard_image(StateInner& inner, std::string_view item_id) {
  auto it = inner.image_cache.find(std::string(item_id));
  if (it == inner.image_cache.end()) return;
  subtract_size(inner, it->second->size());
  inner.image_cache.erase(it);
  retain_other_names(inner.image_cache_order, item_id);
}

void retain_other_names(std::deque<std::string>& queue, std::string_view name) {
  std::erase(queue, name);
}

void toggle_history_pin(const AppState& state, std::string_view id) {
  auto inner = state.inner->write();
  // Only the first item with this id is flipped.
  for (records::ClipboardItem& item : inner->clipboard_history) {
    if (item.id == id) {
      item.pinned = !item.pinned;
      break;
    }
  }
}

void delete_history_item(const AppState& state, std::string_view id) {
  auto inner = state.inner->write();
  remove_history_item_by_id(inner->clipboard_history, id);
  evict_clipboard_image(*inner, id);
}

void clear_unpinned_history(const AppState& state) {
  auto inner = state.inner->write();
  keep_pinned_history_items(inner->clipboard_history);
  std::unordered_set<std::string> kept;
  for (const records::ClipboardItem& item : inner->clipboard_history) kept.insert(item.id);
  // Ids are gathered first because evicting while iterating image_cache would invalidate the
  // loop's iterator.
  std::vector<std::string> evicted;
  for (const auto& [id, image] : inner->image_cache) {
    if (!kept.contains(id)) evicted.push_back(id);
  }
  for (const std::string& id : evicted) evict_clipboard_image(*inner, id);
}

std::optional<std::string> mark_own_clipboard_write(const AppState& state, std::string hash) {
  return std::exchange(state.inner->write()->last_written_clipboard_hash, std::move(hash));
}

void unmark_own_clipboard_write(const AppState& state, const std::string& hash,
                                std::optional<std::string> earlier) {
  auto inner = state.inner->write();
  // Restores the earlier mark only while this write's hash is still the current one. If another
  // write has marked its hash since, that mark is kept.
  if (inner->last_written_clipboard_hash == hash) inner->last_written_clipboard_hash = std::move(earlier);
}

bool is_own_clipboard_write(const AppState& state, const std::string& hash) {
  return state.inner->read()->last_written_clipboard_hash == hash;
}

}  // namespace hv::state
