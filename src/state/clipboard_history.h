#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "records/clipboard_item.h"
#include "state/app_state.h"

namespace hv::state {

// Unpinned items beyond this many are dropped, oldest first; pinned items are never dropped by the limit.
inline constexpr std::size_t kClipboardHistoryLimit = 50;
// Bigger images are not kept at all; the whole cache stays below the same size by evicting oldest first.
inline constexpr std::uint64_t kImageEntryLimit = 33'554'432;
inline constexpr std::uint64_t kImageCacheLimit = 33'554'432;

// Puts an item at the head of the history, then emits "state-updated". Content already in the history
// (same hash) moves that older item to the head instead: it keeps its id, pin and content and takes the
// new source device and timestamp. `full_image` is the image's standard Base64 text; it is cached under
// the id the history keeps.
void add_clipboard_item(const AppState& state, records::ClipboardItem item,
                        std::optional<std::string> full_image = std::nullopt);

// The three below take the state lock themselves and emit nothing; the caller announces the change.

// Flips the pin of the item with this id (none: no change).
void toggle_history_pin(const AppState& state, std::string_view id);
// Drops the item with this id and its cached image.
void delete_history_item(const AppState& state, std::string_view id);
// Keeps only the pinned items, and the cached images of those.
void clear_unpinned_history(const AppState& state);

// The program's own clipboard writes, marked by the hash of what they wrote so the clipboard watcher does
// not send them back to the phones. Each takes the state lock itself.

// Marks `hash` as the program's own content; answers the mark it replaced.
std::optional<std::string> mark_own_clipboard_write(const AppState& state, std::string hash);
// After a failed write: brings `earlier` back, unless another write has marked its own content since.
void unmark_own_clipboard_write(const AppState& state, const std::string& hash,
                                std::optional<std::string> earlier);
// Whether `hash` is the content the program wrote last.
bool is_own_clipboard_write(const AppState& state, const std::string& hash);

// The three below work on a StateInner whose write lock the caller holds.

// Caches `image` under `item_id`, replacing an earlier image of that id, then evicts the oldest images
// while the cache is over its limit. An image over the entry limit is not cached (and the earlier one of
// the id stays gone).
void cache_clipboard_image(StateInner& inner, const std::string& item_id, std::string image);

// Forgets the cached image of `item_id`, if there is one.
void evict_clipboard_image(StateInner& inner, std::string_view item_id);

// Removes every entry equal to `name`, keeping the order of the others.
void retain_other_names(std::deque<std::string>& queue, std::string_view name);

}  // namespace hv::state
