#include "host/window_outbox.h"

#include <algorithm>
#include <utility>

namespace hv::host {

bool WindowOutbox::put(std::string text) {
  if (!queue(std::move(text), false)) return false;
  write_next();
  return true;
}

bool WindowOutbox::put_newest(std::string_view key, Make make) {
  if (overflowed_) return false;
  std::erase_if(waiting_, [&](const Waiting& w) { return w.key == key; });
  waiting_.push_back(Waiting{std::string(key), std::move(make)});
  if (keyed_unread_ == 0) let_waiting_go();
  if (overflowed_) return false;
  write_next();
  return true;
}

bool WindowOutbox::queue(std::string text, bool keyed) {
  if (overflowed_) return false;
  bytes_ += text.size();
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
    if (!queue(w.make(), true)) return;
  }
}

void WindowOutbox::write_next() {
  if (writing_ || held_ || overflowed_ || queued_.empty()) return;
  writing_ = true;
  batch_.clear();
  batch_keyed_ = 0;
  for (Queued& q : queued_) {
    batch_keyed_ += q.keyed ? 1 : 0;
    batch_.push_back(std::move(q.text));
  }
  queued_.clear();
  write_(batch_);
}

void WindowOutbox::taken() {
  if (!writing_ || overflowed_) return;
  writing_ = false;
  for (const std::string& text : batch_) bytes_ -= text.size();
  keyed_unread_ -= batch_keyed_;
  batch_keyed_ = 0;
  batch_.clear();
  if (keyed_unread_ == 0) let_waiting_go();
  write_next();
}

void WindowOutbox::page_loaded() {
  waiting_.clear();
  queued_.clear();
  batch_.clear();
  batch_keyed_ = 0;
  keyed_unread_ = 0;
  bytes_ = 0;
  writing_ = false;
}

void WindowOutbox::release() {
  held_ = false;
  write_next();
}

}  // namespace hv::host
