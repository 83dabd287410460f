#include "transfer/download_ending.h"

#include <fmt/format.h>

namespace hv::transfer {
namespace {

bool matches(const EndingRule& rule, const PhoneEnding& ending) {
  if (rule.end != ending.end) return false;
  switch (rule.acknowledged) {
    case Acknowledged::yes:
      return ending.acknowledged;
    case Acknowledged::no:
      return !ending.acknowledged;
    case Acknowledged::either:
      return true;
  }
  return false;
}

std::string_view end_text(Ending end) {
  switch (end) {
    case Ending::close_notify:
      return "its close notification";
    case Ending::fin:
      return "the end of its socket";
    case Ending::reset:
      return "a reset";
    case Ending::time_out:
      return "nothing in time";
    case Ending::failure:
      return "a failure";
  }
  return "?";
}

}  // namespace

bool delivered(const PhoneEnding& ending) {
  for (const EndingRule& rule : kEndingRules)
    if (matches(rule, ending)) return rule.delivered;
  return false;
}

std::string undelivered_text(const PhoneEnding& ending) {
  const bool in_order = ending.end == Ending::close_notify || ending.end == Ending::fin;
  std::string text =
      in_order
          ? fmt::format("the phone ended with {} before it acknowledged every byte", end_text(ending.end))
          : fmt::format("the phone did not end the download in order: {}", end_text(ending.end));
  if (!ending.text.empty()) text += fmt::format(" ({})", ending.text);
  return text;
}

}  // namespace hv::transfer
