#pragma once

// How a download ends: what the PC met from the phone after the last byte of the file (and the closing
// reply), and which of those endings count as delivered.
//
// The PC writes its TLS close notification right behind the last byte. A phone reads exactly the bytes it
// asked for, one record at a time, so that close notification often stays unread in its system's buffer;
// when the phone then closes, its system sends a reset instead of a FIN. A reset that follows the phone's
// own close notification or its FIN therefore says nothing against delivery. A reset with neither before
// it is a phone that went away (or was killed) and may not have kept what it had read.
//
// Acknowledgements alone do not prove delivery either: a phone whose app stopped at 6 of 8 MiB may have the
// rest acknowledged in its buffer and then reset. Both are needed.
//
// The ending is judged here from facts alone (`judge_ending`): the connection's code records what its system
// calls returned, one step at a time, and takes the next step this judgement asks for.

#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hv::transfer {

// The first sign of the phone's end that the PC met after the last byte.
enum class Ending {
  close_notify,  // its TLS close notification
  fin,           // the end of its socket, without a close notification
  reset,         // a reset with neither of those before it
  time_out,      // nothing within the raw write limit
  failure,       // any other failure of the connection
};

// Whether the phone's system acknowledged every byte the PC wrote up to the last byte of the file (the
// closing reply included); the PC's own close notification need not be.
enum class Acknowledged { yes, no, either };

struct PhoneEnding {
  Ending end = Ending::time_out;
  // Read in a way a later reset cannot erase: once reached, it stays reached.
  bool acknowledged = false;
  // The connection's words for a reset, a failure or a time-out, for the log; empty otherwise.
  std::string text;
};

// Which endings count as delivered: the first row that matches decides. A phone whose app stopped reading a
// little short and then ended in order looks delivered here; only its own report can say otherwise.
struct EndingRule {
  Ending end;
  Acknowledged acknowledged;
  bool delivered;
};
inline constexpr EndingRule kEndingRules[] = {
    // its close notification, a reset possibly after it (ours was left unread)
    {Ending::close_notify, Acknowledged::yes, true},
    // its FIN, a reset possibly after it
    {Ending::fin, Acknowledged::yes, true},
    // an end in order, but a reset or the limit came before every byte was acknowledged
    {Ending::close_notify, Acknowledged::no, false},
    {Ending::fin, Acknowledged::no, false},
    // a bare reset: gone, or killed
    {Ending::reset, Acknowledged::either, false},
    {Ending::time_out, Acknowledged::either, false},
    {Ending::failure, Acknowledged::either, false},
};

bool delivered(const PhoneEnding& ending);

// What the connection recorded after the last byte, in the order it happens: the PC's close notification
// and FIN are written, the phone's side is read until it ends, and the socket's acknowledgements are
// looked at.

// The write of the PC's close notification and its FIN.
struct CloseNotifyWrite {
  boost::system::error_code error{};
  bool in_time = true;  // false: the limit passed first
};

// One read of what the phone sent: bytes (dropped), or the end it met.
struct EndRead {
  std::size_t bytes = 0;
  boost::system::error_code error{};
  bool in_time = true;  // false: the limit passed before or during the read
};

// One look at the socket. The mark is the count of bytes handed to it up to the last byte of the file (and
// its closing reply); what was handed after it is the PC's close notification.
struct AcknowledgementLook {
  boost::system::error_code socket_error{};  // the failure pending on it (a reset), taken before the count
  std::uint64_t unacknowledged = 0;          // written and not acknowledged yet, a FIN counted as one
  boost::system::error_code count_error{};   // the count could not be read
  std::uint64_t handed_after_mark = 0;
  bool fin_sent = false;
  bool connection_over = false;  // closed (reset, or ended both ways): nothing more is acknowledged
  bool in_time = true;
};

struct EndingFacts {
  // The failure or end a read met before the PC's close notification (while reading the request); none
  // when it met none.
  boost::system::error_code met_before{};
  std::optional<CloseNotifyWrite> close_notify{};
  std::optional<EndRead> read{};              // the latest
  std::optional<AcknowledgementLook> look{};  // the latest
};

// The fact to record before judging again; `none` once the ending is known.
enum class NextFact { none, close_notify_write, read, acknowledgement_look };

struct EndingJudgement {
  NextFact next = NextFact::none;
  PhoneEnding ending;  // when `next` is none
};

// The phone's ending from the facts so far, or the fact still needed. A look that finds the connection
// alive, in time and bytes before the mark unacknowledged asks for another look.
EndingJudgement judge_ending(const EndingFacts& facts);

// Why an ending is not a delivery, for the log.
std::string undelivered_text(const PhoneEnding& ending);

}  // namespace hv::transfer
