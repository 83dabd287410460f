#pragma once

// The clipboard pictures one page already holds, so that a state it is sent again carries none of them.

#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/desktop_shell.h"

namespace hv::host {

// What one page load has been sent of the clipboard history's previews: item id and content hash.
//
// A text whose JSON value is an object with a "clipboardHistory" array (the snapshot) counts; any other text
// passes as it is. After such a text the record holds exactly the items of its history that carry a preview
// (sent now or before), so an item that leaves the history and comes back is sent whole again, as the page,
// which drops what is no longer in the history, needs it. An item whose id comes back with another content
// hash is sent whole too. The texts are our own writer's compact JSON; one that cannot be walked passes
// whole and changes nothing.
class SentPreviews {
 public:
  // The text as the page is to get it: each "imagePreviewBase64" member this page was sent for the same
  // item left out (key and value), the others noted as sent.
  std::string pass(std::string_view value_json);
  // A snapshot whose previews came beside it (platform::StatePreviews: its items' "imagePreviewBase64"
  // written as null) as the page is to get it: the same text `pass` gives for the snapshot whole.
  std::string fill(std::string_view value_json, const platform::StatePreviews& previews);
  // The text goes out whole (the page's start): every preview in it is noted as sent.
  void note(std::string_view value_json);
  // A new page load holds nothing.
  void clear() { sent_.clear(); }

 private:
  std::string walk(std::string_view value_json, bool cut, const platform::StatePreviews* beside);

  std::unordered_map<std::string, std::string> sent_;  // item id (as written) -> content hash
};

// A snapshot whose previews came beside it, whole: every preview put back in its item.
std::string with_previews(std::string_view value_json, const platform::StatePreviews& previews);

}  // namespace hv::host
