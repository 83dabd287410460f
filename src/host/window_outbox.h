#pragma once

// What goes to one window's page, and when: the one policy every host follows. A host supplies only the
// write of a batch and reports when the page has taken it.
//
// - Order: texts go in the order they are put, in batches, handed over to the window's host, which keeps of
//   each what it needs until the page has taken it (the outbox keeps only its size). A batch is taken when
//   its window's host has written it to the page's socket (browser and headless hosts), or when its last
//   script has run in the desktop host's view. A socket takes one batch at a time; the desktop host's view
//   runs its scripts in the order it is handed them, so it is handed each batch at once (a batch waiting for
//   the one before it to be taken would leave the view idle for a round trip each time) and reports them
//   taken in that order.
// - Newest wins, as the emitter marks it: a text put with a key (an event the page adopts whole) waits while
//   one put with a key before it has not been taken; a newer one with the same key takes the waiting one's
//   place, at the back, behind the others that waited. All that waited go, each made into its text then, once
//   every keyed one before them was taken. Texts put without a key (answers, other events) never wait for
//   them.
// - Bound: what was put and not yet taken (what waits for its key aside, one per key) stays within the
//   outbox's bound. A put past it drops everything: the window does not read. Its host closes it, or loads
//   its page again; until a new page load it gets nothing more.
// - A new page load gets nothing put for the page before it: every text waiting or on its way is dropped, and
//   no taken report of the old page is waited for.
//
// Texts are shared, never copied: an event's line is made once and put into the outbox of every window it
// goes to.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace hv::host {

class WindowOutbox {
 public:
  // One text for the page (a line of compact JSON), shared by every outbox it is put into.
  using Text = std::shared_ptr<const std::string>;
  // Writes one batch to the page, in order; the host keeps what it needs of it until it calls `taken`.
  using Write = std::function<void(std::vector<Text> batch)>;
  // Makes a keyed text as it leaves the wait, so it reflects what went to the page before it.
  using Make = std::function<Text()>;

  // `batches_on_way`: how many batches may be on their way at once (at least 1).
  WindowOutbox(std::size_t max_bytes, std::size_t batches_on_way, Write write)
      : max_bytes_(max_bytes),
        batches_on_way_(batches_on_way == 0 ? 1 : batches_on_way),
        write_(std::move(write)) {}

  // False: the window is past its bound (now or before) and gets nothing more; its host closes it.
  bool put(Text text);
  bool put_newest(std::string_view key, Make make);

  // The oldest batch on its way was taken by the page.
  void taken();
  // A new page was loaded in the window; one past the bound takes texts again.
  void page_loaded();

  // While held, what is put queues up; the release writes it as one batch (a host that serves several of the
  // page's messages at once, so their answers go together).
  void hold() { held_ = true; }
  void release();

  bool overflowed() const { return overflowed_; }

 private:
  struct Waiting {
    std::string key;
    Make make;
  };
  struct Queued {
    Text text;
    bool keyed = false;
  };
  struct Batch {
    std::size_t bytes = 0;
    std::size_t keyed = 0;  // keyed texts in it
  };

  bool queue(Text text, bool keyed);
  void let_waiting_go();
  void write_next();

  const std::size_t max_bytes_;
  const std::size_t batches_on_way_;
  Write write_;
  std::vector<Waiting> waiting_;  // at most one per key, oldest first
  std::vector<Queued> queued_;    // to go with the next batch
  std::deque<Batch> on_way_;      // oldest first
  std::size_t keyed_unread_ = 0;  // keyed texts queued or on their way
  std::size_t bytes_ = 0;         // queued and on their way
  bool held_ = false;
  bool overflowed_ = false;
};

}  // namespace hv::host
