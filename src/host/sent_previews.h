#pragma once

// The clipboard pictures one page already holds, so that a state it is sent again carries none of them.

#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/state_previews.h"

namespace hv::host {

// What one page load has been sent of the clipboard history's previews: item id and content hash.
//
// After a snapshot the record holds exactly the items of its history that carry a preview (sent now or
// before), so an item that leaves the history and comes back is sent whole again, as the page, which drops
// what is no longer in the history, needs it. An item whose id comes back with another content hash is sent
// whole too.
class SentPreviews {
 public:
  // A state's text whose pictures came beside it (records::write_snapshot_apart) as the page is to get it:
  // each picture put back in its place, but those this page load was sent for the same item, whose member
  // is left out (key and value).
  std::string fill(std::string_view text, const platform::StatePreviews& previews);

  // A command's answer comes as text. A JSON object with a "clipboardHistory" array (the snapshot) counts;
  // any other text passes as it is. The texts are our own writer's compact JSON; one that cannot be walked
  // passes whole and changes nothing.
  //
  // The answer as the page is to get it: each "imagePreviewBase64" member this page was sent for the same
  // item left out, the others noted as sent.
  std::string pass(std::string_view value_json);

  // A new page load holds nothing.
  void clear() { sent_.clear(); }

 private:
  bool holds(const std::string& id, std::string_view hash) const;

  std::unordered_map<std::string, std::string> sent_;  // item id (as written) -> content hash
};

}  // namespace hv::host
