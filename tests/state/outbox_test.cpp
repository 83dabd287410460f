/*
 * Tests the bounded queue that carries encoded frames from senders to one connection's writer.
 * make_outbox returns a sender and receiver pair. FakeWriter drains the receiver in a coroutine on
 * an io_context that each test polls by hand, so the order of sends, erases and polls decides what
 * the writer sees. The tests cover the count and byte limits, closing, a dropped receiver, the end
 * of a writer when its device entry is removed or replaced, a cancelled wait, and the
 * write-through hook that bypasses the queue.
 */
#include "state/outbox.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "state/device_map.h"
#include "state/outbox_wait.h"
#include "state/routing.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/state_fixture.h"

namespace hv::state {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::TestState;
using testing::text_message;

// Stands in for a connection's writer: takes messages until its queue ends.
struct FakeWriter {
  // URLs of the frames taken, in the order the writer took them; text_message builds an OpenUrl
  // whose url is the given text.
  std::vector<std::string> written;
  // Set only when receive_next yields an empty optional; it stays false if the coroutine is
  // destroyed with its context first.
  bool ended = false;

  void start(asio::io_context& io, OutboxReceiver& rx) {
    asio::co_spawn(
        io,
        [this, &rx]() -> asio::awaitable<void> {
          // Captures this and rx by reference, so the writer and the receiver must outlive every
          // run of the io_context.
          while (auto frame = co_await receive_next(rx))
            written.push_back(
                std::get<protocol::OpenUrl>(protocol::read_wire_message(frame->body()).value()).url);
          ended = true;
        },
        asio::detached);
  }
};

TEST(Outbox, TrySendFailsWhenFullOrClosed) {
  // With capacity 2, the third send is refused until a receive makes room.
  auto [tx, rx] = make_outbox(2);
  EXPECT_TRUE(tx.try_send(text_message("1")));
  EXPECT_TRUE(tx.try_send(text_message("2")));
  EXPECT_FALSE(tx.try_send(text_message("3")));
  ASSERT_TRUE(rx.try_receive());
  EXPECT_TRUE(tx.try_send(text_message("4")));

  // Closing from the receiving side refuses later sends. The try_receive below also finds nothing,
  // even though frames were sent before the close.
  rx.close();
  EXPECT_FALSE(tx.try_send(text_message("5")));
  EXPECT_FALSE(rx.try_receive());
  EXPECT_TRUE(rx.finished());
  // A default-constructed sender has no queue behind it, so every send fails.
  EXPECT_FALSE(OutboxSender().try_send(text_message("no queue")));
}

TEST(Outbox, AFrameThatWouldPassTheByteBudgetIsDroppedLikeOneThatFindsItFull) {
  const OutboxFrame frame = OutboxFrame::encode(text_message("0123456789")).value();
  // A budget of 2S+1 bytes for frames of S bytes admits two frames (2S) and refuses a third (3S >
  // 2S+1 whenever S > 1). The count limit of 8 never comes into play here.
  auto [tx, rx] = make_outbox(8, 2 * frame.size() + 1);
  EXPECT_TRUE(tx.try_send(frame));
  EXPECT_TRUE(tx.try_send(frame));
  EXPECT_FALSE(tx.try_send(frame));
  ASSERT_TRUE(rx.try_receive());  // takes both; the one not handed out yet still counts
  // One frame was handed out and one is still held, so the budget has room for exactly one more.
  EXPECT_TRUE(tx.try_send(frame));
  EXPECT_FALSE(tx.try_send(frame));
  ASSERT_TRUE(rx.try_receive());
  ASSERT_TRUE(rx.try_receive());
  EXPECT_FALSE(rx.try_receive());
  // Once both held frames have been handed out, the budget is free again.
  EXPECT_TRUE(tx.try_send(frame));
}

TEST(Outbox, AMessageOverTheFrameLimitIsNeverQueued) {
  hv::testing::LogCapture log("state");
  auto [tx, rx] = make_outbox();
  // A payload of exactly kMaxFrameBytes is already too big once encoded. It is refused with a
  // single warning under the "state" log and is never queued.
  EXPECT_FALSE(tx.try_send(text_message(std::string(protocol::kMaxFrameBytes, 'x'))));
  EXPECT_FALSE(rx.holds_message());
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(
      log.lines()[0].starts_with("warning Skipping unencodable/oversized control frame: Frame exceeds "
                                 "max size: "));
}

TEST(Outbox, HoldsAMessageUntilTheLastOneIsTaken) {
  auto [tx, rx] = make_outbox(4);
  EXPECT_FALSE(rx.holds_message());
  ASSERT_TRUE(tx.try_send(text_message("1")));
  ASSERT_TRUE(tx.try_send(text_message("2")));
  EXPECT_TRUE(rx.holds_message());
  ASSERT_TRUE(rx.try_receive());  // takes the whole burst; one is still to hand out
  EXPECT_TRUE(rx.holds_message());
  ASSERT_TRUE(rx.try_receive());
  EXPECT_FALSE(rx.holds_message());
}

// Moving the receiver into a scope that ends drops it, so later sends have nowhere to go.
TEST(Outbox, SendsFailOnceTheReceiverIsGone) {
  auto [tx, rx] = make_outbox();
  { OutboxReceiver gone = std::move(rx); }
  EXPECT_FALSE(tx.try_send(text_message("late")));
}

TEST(Outbox, RemovingTheDeviceEntryEndsItsWriter) {
  TestState ts;
  // add_phone keeps the sender in the device map and returns the receiving end.
  OutboxReceiver rx = ts.add_phone("a");
  asio::io_context io;
  FakeWriter writer;
  writer.start(io, rx);
  // poll runs only ready handlers, so the writer parks in receive_next and has not ended.
  io.poll();
  EXPECT_FALSE(writer.ended);

  send_to_target_phone(ts.state, text_message("one"));
  io.poll();
  EXPECT_EQ(writer.written, std::vector<std::string>{"one"});

  // What was queued before the removal still goes out; then the writer sees the end.
  send_to_target_phone(ts.state, text_message("two"));
  // Erasing the entry drops the map's sender. The already queued "two" is still delivered before
  // the end.
  EXPECT_TRUE(ts.state.inner->write()->devices.erase("a"));
  // With "a" gone there is no phone to route to, so the send reports failure.
  EXPECT_FALSE(send_to_target_phone(ts.state, text_message("after")));
  // run_for caps the wait at 5 s in case the end never arrives.
  io.run_for(5s);
  EXPECT_TRUE(writer.ended);
  EXPECT_EQ(writer.written, (std::vector<std::string>{"one", "two"}));
}

TEST(Outbox, ANewerConnectionOfTheSameDeviceEndsTheOlderWriter) {
  TestState ts;
  OutboxReceiver old_rx = ts.add_phone("a");
  asio::io_context io;
  FakeWriter old_writer;
  old_writer.start(io, old_rx);
  io.poll();

  // Registering "a" again replaces its entry, so the old queue loses its map sender and the old
  // writer ends.
  OutboxReceiver new_rx = ts.add_phone("a");
  io.run_for(5s);
  EXPECT_TRUE(old_writer.ended);
  EXPECT_TRUE(send_to_target_phone(ts.state, text_message("to the new one")));
  EXPECT_TRUE(new_rx.try_receive());
}

TEST(Outbox, AShortLivedSenderCopyOnlyDelaysTheEnd) {
  TestState ts;
  OutboxReceiver rx = ts.add_phone("a");
  // A copy of the sender taken outside the map keeps the queue open after the entry is erased.
  OutboxSender held = ts.state.inner->read()->devices.find("a")->outbox;
  ts.state.inner->write()->devices.erase("a");
  EXPECT_TRUE(held.try_send(text_message("switch to usb")));
  EXPECT_FALSE(rx.finished());

  // Assigning a default sender drops the last copy. After the queued frame is taken, the receiver
  // is finished.
  held = OutboxSender();
  EXPECT_EQ(std::get<protocol::OpenUrl>(*testing::next_message(rx)).url, "switch to usb");
  EXPECT_TRUE(rx.finished());
}

TEST(Outbox, ClosingAfterTheWritersContextIsGoneIsHarmless) {
  TestState ts;
  OutboxReceiver rx = ts.add_phone("a");
  FakeWriter writer;
  {
    asio::io_context io;
    writer.start(io, rx);
    io.poll();
  }  // the waiting writer goes with its context
  // The erase must not reach the destroyed waiter. ended stays false while the receiver still
  // reports finished.
  EXPECT_TRUE(ts.state.inner->write()->devices.erase("a"));
  EXPECT_FALSE(writer.ended);
  EXPECT_TRUE(rx.finished());
}

TEST(Outbox, ACancelledWaitLeavesTheQueueUsable) {
  using namespace asio::experimental::awaitable_operators;
  auto [tx, rx] = make_outbox();
  asio::io_context io;
  bool timer_won = false;
  std::optional<OutboxFrame> later;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(io, 1ms);
        // The || operator cancels whichever side loses. Index 1 of the result means the timer won.
        auto first = co_await (receive_next(rx) || timer.async_wait(asio::use_awaitable));
        timer_won = first.index() == 1;
        // The second receive must still get a frame even though an earlier wait was cancelled.
        later = co_await receive_next(rx);
      },
      asio::detached);
  // Step until the timer has won: a loaded machine (or a sanitizer) can take far longer than 1 ms.
  EXPECT_TRUE(hv::testing::eventually([&] {
    // Polls repeatedly until the timer's completion has run.
    io.poll();
    return timer_won;
  }));
  EXPECT_TRUE(tx.try_send(text_message("after the cancel")));
  io.run_for(5s);
  ASSERT_TRUE(later);
  EXPECT_EQ(std::get<protocol::OpenUrl>(protocol::read_wire_message(later->body()).value()).url,
            "after the cancel");
}

TEST(Outbox, AWriteThroughTakesFramesOnlyFromAWaitingReceiverThatHoldsNothing) {
  auto [tx, rx] = make_outbox();
  asio::io_context io;
  FakeWriter writer;
  std::vector<std::string> through;
  bool takes = true;
  // The callback returns whether it took the frame. try_send_now may call it instead of queuing.
  rx.set_write_through([&](const OutboxFrame& frame) {
    through.push_back(std::get<protocol::OpenUrl>(protocol::read_wire_message(frame.body()).value()).url);
    return takes;
  });
  // Dereferences the encode result, so these texts must encode.
  const auto now = [&tx](std::string text) {
    return tx.try_send_now(*OutboxFrame::encode(text_message(text)));
  };

  // Not waiting yet: queued.
  EXPECT_TRUE(now("queued"));
  writer.start(io, rx);
  // The writer is now suspended in receive_next with an empty queue, which is the state
  // write-through needs.
  io.poll();
  // Waiting with nothing queued: written through, and the writer is not woken.
  EXPECT_TRUE(now("through"));
  EXPECT_TRUE(tx.try_send(text_message("plain")));  // try_send never writes through
  EXPECT_TRUE(now("behind plain"));                 // a frame is queued: keeps its place behind it
  io.poll();
  // A frame the write-through does not take (partly written, or failed) goes to the writer.
  takes = false;
  // The callback is called but declines, so the frame is queued. That is why "refused" shows up in
  // both lists.
  EXPECT_TRUE(now("refused"));
  io.poll();
  EXPECT_EQ(writer.written, (std::vector<std::string>{"queued", "plain", "behind plain", "refused"}));
  EXPECT_EQ(through, (std::vector<std::string>{"through", "refused"}));

  // Closed: never called again.
  takes = true;
  // After the close, try_send_now returns false without calling the callback, and the writer's
  // loop ends.
  rx.close();
  EXPECT_FALSE(now("closed"));
  io.poll();
  EXPECT_EQ(through.size(), 2u);
  EXPECT_TRUE(writer.ended);
}

}  // namespace
}  // namespace hv::state
