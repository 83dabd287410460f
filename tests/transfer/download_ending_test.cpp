// How a download ends, judged from recorded facts alone: a scripted connection hands the judgement each
// fact it asks for, as the data server's connection does with its system calls.

#include "transfer/download_ending.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <optional>
#include <string>
#include <vector>

#include "transfer/data_frame.h"

namespace hv::transfer {
namespace {

namespace asio = boost::asio;
using Code = boost::system::error_code;

// What the connection's system calls return, in the order the judgement asks for them.
struct Story {
  Code before;
  CloseNotifyWrite write;
  std::vector<EndRead> reads;
  std::vector<AcknowledgementLook> looks;
};

struct Told {
  PhoneEnding ending;
  std::size_t writes = 0;
  std::size_t reads = 0;
  std::size_t looks = 0;
};

Told tell(const Story& story) {
  EndingFacts facts{.met_before = story.before};
  Told told;
  while (true) {
    const EndingJudgement judged = judge_ending(facts);
    switch (judged.next) {
      case NextFact::none:
        told.ending = judged.ending;
        return told;
      case NextFact::close_notify_write:
        if (told.writes++ == 1) {
          ADD_FAILURE() << "the close notification is written twice";
          return told;
        }
        facts.close_notify = story.write;
        break;
      case NextFact::read:
        if (told.reads == story.reads.size()) {
          ADD_FAILURE() << "a read past the story's end";
          return told;
        }
        facts.read = story.reads[told.reads++];
        break;
      case NextFact::acknowledgement_look:
        if (told.looks == story.looks.size()) {
          ADD_FAILURE() << "a look past the story's end";
          return told;
        }
        facts.look = story.looks[told.looks++];
        break;
    }
  }
}

bool in_order(Ending end) {
  return end == Ending::close_notify || end == Ending::fin;
}

const Code kEof = asio::error::eof;
const Code kTruncated = asio::ssl::error::stream_truncated;
const Code kBrokenPipe = asio::error::broken_pipe;
const Code kReset = asio::error::connection_reset;
const Code kIoError = boost::system::errc::make_error_code(boost::system::errc::io_error);

// The file and its closing reply, then the PC's close notification and its FIN, as the socket counts them.
constexpr std::uint64_t kMark = 300;
constexpr std::uint64_t kCloseNotify = 24;
constexpr std::uint64_t kWritten = kMark + kCloseNotify + 1;

// A look at a live socket whose peer's system has acknowledged the first `bytes` of the bytes written.
AcknowledgementLook taken(std::uint64_t bytes) {
  return {.unacknowledged = kWritten - bytes, .handed_after_mark = kCloseNotify, .fin_sent = true};
}

// The phone's first sign of an end, as the PC meets them: what came with its request, then what the write of
// the PC's close notification met, then what the reads meet. A bare reset or a failure with the request ends
// it there, before the PC writes a thing; a write that outlasts the limit ends the wait whatever came before.
TEST(DownloadEnding, EveryCombinationOfFactsEndsAsTheTableSays) {
  struct Met {
    const char* name;
    Code error;
    bool write_asked;  // false: the phone's end is known before the PC writes its close notification
  };
  const Met befores[] = {
      {"nothing before", {}, true},         {"its close notification before", kEof, true},
      {"its FIN before", kTruncated, true}, {"its FIN and a reset before", kBrokenPipe, true},
      {"a reset before", kReset, false},    {"a failure before", kIoError, false},
  };
  struct Write {
    const char* name;
    CloseNotifyWrite write;
  };
  const Write writes[] = {
      {"ours written", {}},
      // a reset that came after it: the reads meet what came before
      {"ours met 'not connected'", {asio::error::not_connected}},
      {"ours met a reset", {kReset}},
      {"ours met a broken pipe", {kBrokenPipe}},
      {"ours failed", {kIoError}},
      {"ours late", {.in_time = false}},
  };
  // The first sign for each row of `befores` and each column of `writes`; none: the reads tell it.
  constexpr std::optional<Ending> kRead = std::nullopt;
  constexpr Ending kNotify = Ending::close_notify;
  constexpr Ending kFin = Ending::fin;
  constexpr Ending kBare = Ending::reset;
  constexpr Ending kFailure = Ending::failure;
  constexpr Ending kLate = Ending::time_out;
  const std::optional<Ending> first_sign[6][6] = {
      // written  'not connected'  met a reset  met a broken pipe  failed    late
      {kRead, kRead, kBare, kBare, kFailure, kLate},                 // nothing before
      {kNotify, kNotify, kNotify, kNotify, kNotify, kLate},          // its close notification before
      {kFin, kFin, kFin, kFin, kFin, kLate},                         // its FIN before
      {kFin, kFin, kFin, kFin, kFin, kLate},                         // its FIN and a reset before
      {kBare, kBare, kBare, kBare, kBare, kBare},                    // a reset before
      {kFailure, kFailure, kFailure, kFailure, kFailure, kFailure},  // a failure before
  };
  struct Read {
    const char* name;
    EndRead read;
    Ending end;
  };
  const Read reads[] = {
      {"then its close notification", {.error = kEof}, Ending::close_notify},
      {"then its FIN", {.error = kTruncated}, Ending::fin},
      {"then a read of nothing", {}, Ending::fin},
      {"then its FIN and a reset", {.error = kBrokenPipe}, Ending::fin},
      {"then a reset", {.error = kReset}, Ending::reset},
      {"then a failure", {.error = kIoError}, Ending::failure},
      {"then nothing in time", {.in_time = false}, Ending::time_out},
  };
  AcknowledgementLook waiting = taken(kMark - 1);
  AcknowledgementLook reset_first = waiting;
  reset_first.socket_error = kReset;
  AcknowledgementLook over = waiting;
  over.connection_over = true;
  AcknowledgementLook unreadable = waiting;
  unreadable.count_error = kIoError;
  AcknowledgementLook late = waiting;
  late.in_time = false;
  // Acknowledgements that came before a reset still count.
  AcknowledgementLook taken_then_reset = taken(kMark);
  taken_then_reset.socket_error = kReset;
  taken_then_reset.connection_over = true;
  struct Looks {
    const char* name;
    std::vector<AcknowledgementLook> looks;
    bool acknowledged;
  };
  const Looks lookings[] = {
      {"every byte acknowledged", {taken(kMark)}, true},
      {"every byte acknowledged on the third look", {waiting, waiting, taken(kWritten)}, true},
      {"every byte acknowledged, then a reset", {waiting, taken_then_reset}, true},
      {"a reset first", {waiting, reset_first}, false},
      {"a connection over first", {waiting, over}, false},
      {"a count that cannot be read", {unreadable}, false},
      {"the limit first", {waiting, waiting, late}, false},
  };
  for (std::size_t b = 0; b < std::size(befores); ++b)
    for (std::size_t w = 0; w < std::size(writes); ++w)
      for (const Read& read : reads)
        for (const Looks& looking : lookings) {
          const Met& before = befores[b];
          const Write& write = writes[w];
          SCOPED_TRACE(fmt::format("{}, {}, {}, {}", before.name, write.name, read.name, looking.name));
          const Ending first = first_sign[b][w].value_or(read.end);
          const bool reads_asked = !first_sign[b][w];
          Story story{before.error, write.write, {{.bytes = 4096}, {.bytes = 17}, read.read}, looking.looks};
          const Told told = tell(story);
          EXPECT_EQ(told.ending.end, first);
          EXPECT_EQ(told.ending.acknowledged, in_order(first) && looking.acknowledged);
          EXPECT_EQ(delivered(told.ending), in_order(first) && looking.acknowledged);
          EXPECT_EQ(told.writes, before.write_asked ? 1u : 0u);
          EXPECT_EQ(told.reads, reads_asked ? 3u : 0u);
          if (!in_order(first)) {
            EXPECT_EQ(told.looks, 0u);
          } else {
            EXPECT_EQ(told.looks, looking.looks.size());
          }
          if (!delivered(told.ending)) {
            EXPECT_NE(told.ending.text, "");
          }
          if (first == Ending::time_out) {
            EXPECT_EQ(told.ending.text, kDeadlineElapsed);
          }
        }
}

// The phone's system may stop acknowledging at any byte: its app stopped reading, its buffer filled, and it
// ended all the same. Only a phone whose system acknowledged every byte up to the mark has the file.
TEST(DownloadEnding, APhoneIsDeliveredOnlyWhenItStopsAtOrPastTheMark) {
  const Code ends[] = {kEof, kTruncated, kBrokenPipe, kReset, kIoError};
  for (std::uint64_t stop = 0; stop <= kWritten; ++stop) {
    AcknowledgementLook then_reset = taken(stop);
    then_reset.socket_error = kReset;
    AcknowledgementLook then_over = taken(stop);
    then_over.connection_over = true;
    AcknowledgementLook then_late = taken(stop);
    then_late.in_time = false;
    for (const Code& end : ends)
      for (const AcknowledgementLook& last : {then_reset, then_over, then_late}) {
        SCOPED_TRACE(fmt::format("stopped at byte {} of {}, ended with {}", stop, kWritten, end.message()));
        const Told told = tell({{}, {}, {{.error = end}}, {taken(stop), last}});
        const bool ended_in_order = end != kReset && end != kIoError;
        EXPECT_EQ(delivered(told.ending), ended_in_order && stop >= kMark);
        EXPECT_EQ(told.looks, !ended_in_order ? 0u : stop >= kMark ? 1u : 2u);
      }
  }
}

}  // namespace
}  // namespace hv::transfer
