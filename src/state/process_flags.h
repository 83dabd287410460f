#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include "records/clipboard_reach.h"

namespace hv::state {

// The values that exist once per process and that the snapshot shows, each read without any lock. The program
// makes one and hands it to the state; tests make a fresh one each.
class ProcessFlags {
 public:
  // `elevation_probe` tells whether the process runs with administrator rights; it is asked once, when the
  // first snapshot is built. An empty probe answers false. `clipboard_reach` is where the clipboard the
  // program was given lives.
  explicit ProcessFlags(std::function<bool()> elevation_probe = {},
                        records::ClipboardReach clipboard_reach = records::ClipboardReach::system);

  ProcessFlags(const ProcessFlags&) = delete;
  ProcessFlags& operator=(const ProcessFlags&) = delete;

  // Whether the last input PC control synthesised for a phone was refused by the system ("uipiBlocked" in
  // the snapshot). Changed only by `note_injection_result` (state/app_state.h); read and written without
  // any lock.
  std::atomic<bool> injection_failed{false};

  // The probe's answer, computed on the first call and kept for the life of the process.
  bool is_elevated();

  // Whether what the program puts on its clipboard reaches the person ("clipboardReach" in the snapshot):
  // only the system's clipboard does, so only then is a write announced as copied.
  records::ClipboardReach clipboard_reach() const { return clipboard_reach_.load(); }
  // The system's clipboard can be reached no more (the display it lives on went away): the one change the
  // reach makes. Answers whether it changed, which only the first call on a reachable clipboard does.
  bool lose_clipboard();

 private:
  std::atomic<records::ClipboardReach> clipboard_reach_;
  std::function<bool()> elevation_probe_;
  std::once_flag elevated_once_;
  bool elevated_ = false;
};

}  // namespace hv::state
