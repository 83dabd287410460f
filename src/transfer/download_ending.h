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

// Why an ending is not a delivery, for the log.
std::string undelivered_text(const PhoneEnding& ending);

}  // namespace hv::transfer
