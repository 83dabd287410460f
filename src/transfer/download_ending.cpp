#include "transfer/download_ending.h"

#include <fmt/format.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <optional>
#include <utility>

#include "transfer/data_frame.h"

namespace hv::transfer {
namespace {

namespace asio = boost::asio;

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

bool in_order(Ending end) {
  return end == Ending::close_notify || end == Ending::fin;
}

EndingJudgement next(NextFact fact) {
  return {fact, {}};
}
EndingJudgement ended(PhoneEnding ending) {
  return {NextFact::none, std::move(ending)};
}
PhoneEnding timed_out() {
  return {Ending::time_out, false, std::string(kDeadlineElapsed)};
}

// The end that a read's error shows; none while there is no error. Linux gives every byte and the FIN that
// came before a reset to reads first, and a reset that follows the peer's FIN fails a read with "broken
// pipe" where a bare one fails it with "connection reset".
std::optional<PhoneEnding> met_by_read(const boost::system::error_code& ec) {
  if (!ec) return std::nullopt;
  if (ec == asio::error::eof) return PhoneEnding{Ending::close_notify, false, {}};
  if (ec == asio::ssl::error::stream_truncated) return PhoneEnding{Ending::fin, false, {}};
  if (ec == asio::error::broken_pipe) return PhoneEnding{Ending::fin, false, ec.message()};
  if (ec == asio::error::connection_reset) return PhoneEnding{Ending::reset, false, ec.message()};
  return PhoneEnding{Ending::failure, false, ec.message()};
}

// What a failed write of the PC's close notification shows; none when it shows nothing. A reset that came
// after it leaves no socket to end ("not connected"), which tells nothing: the reads meet what came before
// it. A close notification that could not be written, though, met a reset that came before it: the phone
// closed with bytes unread, and before that close notification there is nothing but the file and its
// closing reply. That write may also have taken the reset off the socket, so a read would then find a
// plain end.
std::optional<PhoneEnding> met_by_close_notify(const boost::system::error_code& ec) {
  if (!ec || ec == asio::error::not_connected) return std::nullopt;
  if (ec == asio::error::connection_reset || ec == asio::error::broken_pipe)
    return PhoneEnding{Ending::reset, false, ec.message()};
  return PhoneEnding{Ending::failure, false, ec.message()};
}

// After an end in order: whether the phone's system has acknowledged every byte up to the mark. The count
// survives a later reset (Linux keeps the sequence numbers of a reset connection), so acknowledgements that
// came before one still count; what was handed after the mark, and the FIN, may still be on the way.
EndingJudgement judge_acknowledgement(PhoneEnding ending, const AcknowledgementLook& look) {
  if (!look.count_error && look.unacknowledged <= look.handed_after_mark + (look.fin_sent ? 1 : 0)) {
    ending.acknowledged = true;
    return ended(std::move(ending));
  }
  boost::system::error_code failed = look.socket_error;
  // A connection that is over acknowledges nothing more, whoever took its reset off the socket.
  if (!failed && !look.count_error && look.connection_over) failed = asio::error::connection_reset;
  if (failed || look.count_error) {
    ending.text = (failed ? failed : look.count_error).message();
    return ended(std::move(ending));
  }
  if (!look.in_time) {
    ending.text = std::string(kDeadlineElapsed);
    return ended(std::move(ending));
  }
  return next(NextFact::acknowledgement_look);
}

}  // namespace

EndingJudgement judge_ending(const EndingFacts& facts) {
  // The phone's end may have come already, with the request.
  std::optional<PhoneEnding> met = met_by_read(facts.met_before);
  if (met && !in_order(met->end)) return ended(std::move(*met));
  if (!facts.close_notify) return next(NextFact::close_notify_write);
  if (!facts.close_notify->in_time) return ended(timed_out());
  if (!met) met = met_by_close_notify(facts.close_notify->error);
  if (!met) {
    if (!facts.read) return next(NextFact::read);
    if (!facts.read->in_time) return ended(timed_out());
    met = met_by_read(facts.read->error);
    if (!met && facts.read->bytes == 0) met = PhoneEnding{Ending::fin, false, {}};
    if (!met) return next(NextFact::read);
  }
  if (!in_order(met->end)) return ended(std::move(*met));
  if (!facts.look) return next(NextFact::acknowledgement_look);
  return judge_acknowledgement(std::move(*met), *facts.look);
}

bool delivered(const PhoneEnding& ending) {
  for (const EndingRule& rule : kEndingRules)
    if (matches(rule, ending)) return rule.delivered;
  return false;
}

std::string undelivered_text(const PhoneEnding& ending) {
  std::string text =
      in_order(ending.end)
          ? fmt::format("the phone ended with {} before it acknowledged every byte", end_text(ending.end))
          : fmt::format("the phone did not end the download in order: {}", end_text(ending.end));
  if (!ending.text.empty()) text += fmt::format(" ({})", ending.text);
  return text;
}

}  // namespace hv::transfer
