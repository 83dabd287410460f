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

TEST(DownloadEnding, EveryCombinationOfFactsEndsAsTheTableSays) {
  struct Met {
    const char* name;
    Code error;
    std::optional<Ending> end;  // none: no end shown
  };
  const Met befores[] = {
      {"nothing before", {}, std::nullopt},
      {"its close notification before", kEof, Ending::close_notify},
      {"its FIN before", kTruncated, Ending::fin},
      {"its FIN and a reset before", kBrokenPipe, Ending::fin},
      {"a reset before", kReset, Ending::reset},
      {"a failure before", kIoError, Ending::failure},
  };
  struct Write {
    const char* name;
    CloseNotifyWrite write;
    std::optional<Ending> end;
  };
  const Write writes[] = {
      {"ours written", {}, std::nullopt},
      // a reset that came after it: the reads meet what came before
      {"ours met 'not connected'", {asio::error::not_connected}, std::nullopt},
      {"ours met a reset", {kReset}, Ending::reset},
      {"ours met a broken pipe", {kBrokenPipe}, Ending::reset},
      {"ours failed", {kIoError}, Ending::failure},
      {"ours late", {.in_time = false}, Ending::time_out},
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
  for (const Met& before : befores)
    for (const Write& write : writes)
      for (const Read& read : reads)
        for (const Looks& looking : lookings) {
          SCOPED_TRACE(fmt::format("{}, {}, {}, {}", before.name, write.name, read.name, looking.name));
          // The phone's first sign of an end, in the order the PC meets them.
          Ending first = read.end;
          if (before.end && !in_order(*before.end))
            first = *before.end;
          else if (write.end == Ending::time_out)
            first = Ending::time_out;
          else if (before.end)
            first = *before.end;
          else if (write.end)
            first = *write.end;
          const bool decided_before = before.end && !in_order(*before.end);
          const bool reads_asked = !before.end && !write.end;
          Story story{before.error, write.write, {{.bytes = 4096}, {.bytes = 17}, read.read}, looking.looks};
          const Told told = tell(story);
          EXPECT_EQ(told.ending.end, first);
          EXPECT_EQ(told.ending.acknowledged, in_order(first) && looking.acknowledged);
          EXPECT_EQ(delivered(told.ending), in_order(first) && looking.acknowledged);
          EXPECT_EQ(told.writes, decided_before ? 0u : 1u);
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
