/*
 * Carries out the outbox policy. put goes through queue and then write_next. put_newest parks a
 * Make in waiting_, and let_waiting_go turns it into a keyed text only once keyed_unread_ is zero.
 * taken gives back one batch's bytes and keyed count, frees the waiting texts, and writes the next
 * batch. bytes_ counts texts queued and on their way, so a put that pushes it past max_bytes_ sets
 * overflowed_. That drops what is queued and waiting until page_loaded resets everything.
 */
#include "host/window_outbox.h"

#include <algorithm>
#include <utility>

namespace hv::host {

bool WindowOutbox::put(Text text) {
  if (!queue(std::move(text), false)) return false;
  write_next();
  return true;
}

// The waiting entry with the same key is erased and the new one is pushed to the back, so waiting_
// holds at most one per key.
bool WindowOutbox::put_newest(std::string_view key, Make make) {
  if (overflowed_) return false;
  std::erase_if(waiting_, [&](const Waiting& w) { return w.key == key; });
  waiting_.push_back(Waiting{std::string(key), std::move(make)});
  // Letting the waiting go may itself pass the bound. For that reason overflowed_ is checked again
  // before writing.
  if (keyed_unread_ == 0) let_waiting_go();
  if (overflowed_) return false;
  write_next();
  return true;
}

bool WindowOutbox::queue(Text text, bool keyed) {
  if (overflowed_) return false;
  // Example: max_bytes_ 100 with 60 bytes unread; a 50-byte text makes bytes_ 110, which
  // overflows.
  bytes_ += text->size();
  if (bytes_ > max_bytes_) {
    // A page that lets this much pile up does not read; what it was sent matters no more.
    overflowed_ = true;
    waiting_.clear();
    queued_.clear();
    return false;
  }
  if (keyed) ++keyed_unread_;
  queued_.push_back(Queued{std::move(text), keyed});
  return true;
}

void WindowOutbox::let_waiting_go() {
  std::vector<Waiting> going;
  going.swap(waiting_);
  for (Waiting& w : going) {
    // On overflow, queue has cleared waiting_, which is already empty after the swap. The rest of
    // `going` is dropped with it.
    if (!queue(w.make(), true)) return;
  }
}

void WindowOutbox::write_next() {
  // Each batch takes every queued text at once. Nothing is written while on_way_ is full, while
  // held, or after an overflow.
  if (on_way_.size() >= batches_on_way_ || held_ || overflowed_ || queued_.empty()) return;
  Batch& batch = on_way_.emplace_back();
  std::vector<Text> texts;
  texts.reserve(queued_.size());
  for (Queued& q : queued_) {
    batch.bytes += q.text->size();
    batch.keyed += q.keyed ? 1 : 0;
    texts.push_back(std::move(q.text));
  }
  queued_.clear();
  write_(std::move(texts));
}

// After page_loaded has emptied on_way_, a late report from the old page finds nothing and is
// ignored.
void WindowOutbox::taken() {
  if (on_way_.empty() || overflowed_) return;
  const Batch& batch = on_way_.front();
  bytes_ -= batch.bytes;
  keyed_unread_ -= batch.keyed;
  on_way_.pop_front();
  if (keyed_unread_ == 0) let_waiting_go();
  write_next();
}

// held_ is left as it was.
void WindowOutbox::page_loaded() {
  waiting_.clear();
  queued_.clear();
  on_way_.clear();
  keyed_unread_ = 0;
  bytes_ = 0;
  overflowed_ = false;
}

void WindowOutbox::release() {
  held_ = false;
  write_next();
}

}  // namespace hv::host
