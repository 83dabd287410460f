#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/blocking.h"
#include "base/connection_permits.h"
#include "base/constant_time.h"
#include "base/peer_text.h"
#include "base/proven_sources.h"
#include "base/source_penalties.h"
#include "base/turn_away_log.h"

namespace hv::base {
namespace {

TEST(ConstantTimeEqual, ComparesLengthThenEveryByte) {
  EXPECT_TRUE(constant_time_equal("", ""));
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
  EXPECT_FALSE(constant_time_equal("abc", "abcd"));
  EXPECT_FALSE(constant_time_equal("", "a"));
  EXPECT_FALSE(constant_time_equal(std::string_view("a\0b", 3), std::string_view("a\0c", 3)));
}

TEST(TokenIsTrusted, MatchesAnyPhonesTokenAndNothingBlank) {
  const std::map<std::string, std::string> tokens = {
      {"phone-a", std::string(64, 'a')}, {"phone-b", std::string(64, 'b')}, {"phone-c", ""}};
  struct Case {
    std::optional<std::string> token;
    bool trusted;
  };
  const std::vector<Case> cases = {
      {std::string(64, 'a'), true},  {std::string(64, 'b'), true},  // any phone's token, not the first only
      {std::string(63, 'b'), false}, {std::string(64, 'b') + "b", false},
      {std::string(64, 'c'), false}, {std::string(), false},  // even though one stored value is empty
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token.value_or("<absent>"));
    EXPECT_EQ(token_is_trusted(tokens, c.token), c.trusted);
  }
  EXPECT_FALSE(token_is_trusted({}, std::string(64, 'a')));
}

ConnectionPermits::Address address(const char* text) {
  return boost::asio::ip::make_address(text);
}

TEST(ConnectionPermits, RefusesPastTheLimitOnlyWhenEverySlotIsProvenAndTakesBackWhatEnds) {
  ConnectionPermits permits(2);
  auto first = permits.try_acquire(address("10.0.0.1"));
  auto second = permits.try_acquire(address("10.0.0.2"));
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->prove("token") && second->prove("token"));
  EXPECT_FALSE(permits.try_acquire(address("10.0.0.3")));
  EXPECT_EQ(permits.held(), 2u);

  first.reset();
  EXPECT_EQ(permits.held(), 1u);
  auto moved = std::move(*second);
  second.reset();  // a moved-from permit gives nothing back
  EXPECT_EQ(permits.held(), 1u);
  auto third = permits.try_acquire(address("10.0.0.3"));
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->prove("token"));
  EXPECT_FALSE(permits.try_acquire(address("10.0.0.3")));
}

// Penalties on a clock the test moves, with the system's rules: each offence that comes as the last penalty
// ends doubles it, up to five minutes; ten minutes after its last offence a source starts again.
TEST(SourcePenalties, EachRepeatDoublesUpToTheLongestUntilTheSourceIsForgotten) {
  using namespace std::chrono_literals;
  SourcePenalties penalties;
  const auto source = address("10.0.0.9");
  SourcePenalties::Clock::time_point t;
  EXPECT_FALSE(penalties.penalised(source, t));
  for (const std::chrono::seconds length : {2s, 4s, 8s, 16s, 32s, 64s, 128s, 256s, 300s, 300s}) {
    SCOPED_TRACE(length.count());
    penalties.offence(source, t);
    EXPECT_TRUE(penalties.penalised(source, t + length - 1ms));
    EXPECT_EQ(penalties.standing(source, t + length), SourcePenalties::Standing::known);
    t += length;
  }
  t += 5min;  // ten minutes after the last offence
  EXPECT_EQ(penalties.standing(source, t), SourcePenalties::Standing::clean);
  penalties.offence(source, t);
  EXPECT_FALSE(penalties.penalised(source, t + 2s));
  EXPECT_FALSE(penalties.penalised(address("10.0.0.1"), t));
  penalties.forgive(source);
  EXPECT_FALSE(penalties.penalised(source, t));
  EXPECT_EQ(penalties.remembered(), 0u);
}

TEST(SourcePenalties, AFullTableForgetsTheOldestOffenderNotTheNewcomer) {
  using namespace std::chrono_literals;
  SourcePenalties penalties({.capacity = 3});
  SourcePenalties::Clock::time_point t;
  for (const char* source : {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.1", "10.0.0.4"}) {
    t += 1ms;
    penalties.offence(address(source), t);
  }
  EXPECT_EQ(penalties.remembered(), 3u);
  EXPECT_TRUE(penalties.penalised(address("10.0.0.4"), t));
  EXPECT_FALSE(penalties.penalised(address("10.0.0.2"), t));  // the oldest last offence
  EXPECT_TRUE(penalties.penalised(address("10.0.0.3"), t));
  EXPECT_TRUE(penalties.penalised(address("10.0.0.1"), t + 3s));  // its second offence, kept whole
}

// The record of proven addresses on a clock the test moves: an address keeps its standing a day from its
// last proof, a full table forgets the address proved longest ago, and lapsed addresses go at the next proof.
TEST(ProvenSources, AStandingLastsFromTheLastProofAndAFullTableForgetsTheOldest) {
  using namespace std::chrono_literals;
  ProvenSources proven({.lasts = 24h, .capacity = 3});
  ProvenSources::Clock::time_point t;
  const std::string mark = ProvenSources::token_mark("token");
  EXPECT_FALSE(proven.holds(address("10.0.0.1"), t));
  proven.prove(address("10.0.0.1"), mark, t);
  proven.prove(address("10.0.0.2"), mark, t + 1h);
  proven.prove(address("10.0.0.3"), mark, t + 2h);
  EXPECT_TRUE(proven.holds(address("10.0.0.1"), t + 24h - 1ms));
  EXPECT_FALSE(proven.holds(address("10.0.0.1"), t + 24h));
  proven.prove(address("10.0.0.1"), mark, t + 3h);  // proved again: its day starts anew, and it is the newest
  proven.prove(address("10.0.0.4"), mark, t + 4h);
  EXPECT_EQ(proven.remembered(), 3u);
  EXPECT_FALSE(proven.holds(address("10.0.0.2"), t + 4h));  // proved longest ago
  for (const char* kept : {"10.0.0.1", "10.0.0.3", "10.0.0.4"}) {
    EXPECT_TRUE(proven.holds(address(kept), t + 25h)) << kept;
  }
  proven.prove(address("10.0.0.5"), mark, t + 29h);
  EXPECT_EQ(proven.remembered(), 1u);
}

// Each address is kept with the mark of the token that proved it: forgetting a phone's token forgets its
// addresses and no other's, the end of a connection it proved no longer brings one back, and what is kept
// comes back whole in a new table (a restart), lapsed addresses and older copies left out.
TEST(ProvenSources, AddressesGoWithTheirTokenAndComeBackAfterARestart) {
  using namespace std::chrono_literals;
  ProvenSources::Clock::time_point t;
  const std::string a = ProvenSources::token_mark("token-a");
  const std::string b = ProvenSources::token_mark("token-b");
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find("token"), std::string::npos);
  std::vector<ProvenSources::Change> changes;
  ProvenSources proven({.lasts = 24h, .capacity = 3});
  proven.on_change([&](ProvenSources::Change change) { changes.push_back(change); });
  proven.prove(address("10.0.0.1"), a, t);
  proven.prove(address("10.0.0.2"), b, t + 1h);
  proven.prove(address("10.0.0.3"), a, t + 2h);
  proven.prove(address("10.0.0.3"), a, t + 3h);
  proven.renew(address("10.0.0.2"), b, t + 4h);
  proven.renew(address("10.0.0.2"), a, t + 5h);  // not the token that proved it: nothing
  using Change = ProvenSources::Change;
  EXPECT_EQ(changes,
            (std::vector{Change::added, Change::added, Change::added, Change::renewed, Change::renewed}));
  const auto kept = proven.kept(t + 24h + 30min);  // the first has lapsed
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0], (ProvenSources::Kept{address("10.0.0.3"), a, t + 3h}));
  EXPECT_EQ(kept[1], (ProvenSources::Kept{address("10.0.0.2"), b, t + 4h}));

  ProvenSources again({.lasts = 24h, .capacity = 3});
  again.prove(address("10.0.0.2"), b, t + 6h);  // a later proof than the one kept
  again.restore(proven.kept(t + 5h), t + 5h);
  EXPECT_EQ(again.kept(t + 6h), (std::vector<ProvenSources::Kept>{{address("10.0.0.1"), a, t},
                                                                  {address("10.0.0.3"), a, t + 3h},
                                                                  {address("10.0.0.2"), b, t + 6h}}));

  proven.forget(a);
  EXPECT_EQ(changes.back(), Change::forgotten);
  EXPECT_FALSE(proven.holds(address("10.0.0.3"), t + 5h));
  EXPECT_TRUE(proven.holds(address("10.0.0.2"), t + 5h));
  proven.renew(address("10.0.0.3"), a, t + 6h);  // a connection it proved ends after the phone went
  EXPECT_FALSE(proven.holds(address("10.0.0.3"), t + 6h));
}

// Where a held connection is.
enum class At { handshake, waiting, judged, proven };

// Which unproven slot gives way to a newcomer when all are held, if any. In each row the addresses with a
// standing prove themselves first; the known sources end a connection unproven a minute before (their
// penalties are over, their records stay), the penalised ones just before; then the slots are filled in
// order, a millisecond apart (the first is the oldest), then those marked `later` finish their handshakes,
// then one more connection comes.
TEST(ConnectionPermits, WhichSlotGivesWayByStandingStageSourceAndAge) {
  struct Held {
    const char* source;
    At at;
    bool later = false;  // its handshake ends after every slot is filled
  };
  struct Case {
    std::string what;
    std::vector<Held> held;
    const char* newcomer;
    std::optional<std::size_t> leaving;  // none: the newcomer is refused
    std::vector<const char*> penalised = {};
    std::vector<const char*> known = {};
    std::vector<const char*> standing = {};
  };
  const Case cases[] = {
      {"a source holding the most waits for its own to end",
       {{"10.0.0.9", At::handshake}, {"10.0.0.9", At::handshake}},
       "10.0.0.9",
       std::nullopt},
      {"so does one holding as many as another",
       {{"10.0.0.1", At::handshake}, {"10.0.0.9", At::handshake}},
       "10.0.0.9",
       std::nullopt},
      {"a proven slot stays, the oldest though it is",
       {{"10.0.0.9", At::proven}, {"10.0.0.8", At::handshake}, {"10.0.0.7", At::handshake}},
       "10.0.0.1",
       1},
      {"the source with most unproven, not the oldest slot",
       {{"10.0.0.1", At::handshake}, {"10.0.0.9", At::handshake}, {"10.0.0.9", At::handshake}},
       "10.0.0.1",
       1},
      {"a phone mid-handshake beside a stranger's sockets stays",
       {{"10.0.0.9", At::handshake}, {"10.0.0.9", At::handshake}, {"10.0.0.1", At::handshake}},
       "10.0.0.2",
       0},
      {"a phone mid-handshake beside strangers silent for longer after theirs stays",
       {{"10.0.0.8", At::waiting}, {"10.0.0.9", At::waiting}, {"10.0.0.1", At::handshake}},
       "10.0.0.2",
       0},
      {"a phone whose request lags its handshake stays beside a stranger's older bare socket",
       {{"10.0.0.9", At::handshake}, {"10.0.0.1", At::waiting, true}},
       "10.0.0.2",
       0},
      {"a phone's second connection takes a stranger's slot",
       {{"10.0.0.9", At::handshake}, {"10.0.0.9", At::handshake}, {"10.0.0.1", At::judged}},
       "10.0.0.1",
       0},
      {"proven slots of a source do not count against it",
       {{"10.0.0.1", At::proven},
        {"10.0.0.1", At::proven},
        {"10.0.0.9", At::handshake},
        {"10.0.0.9", At::handshake},
        {"10.0.0.1", At::handshake}},
       "10.0.0.1",
       2,
       {},
       {},
       {"10.0.0.9"}},
      {"among equal sources, the one longest in its handshake or its wait",
       {{"10.0.0.1", At::judged}, {"10.0.0.2", At::handshake}, {"10.0.0.3", At::waiting}},
       "10.0.0.4",
       1},
      {"one being judged goes last",
       {{"10.0.0.1", At::judged}, {"10.0.0.2", At::waiting, true}},
       "10.0.0.4",
       1},
      {"a penalised source's slot goes first, even one being judged",
       {{"10.0.0.1", At::waiting}, {"10.0.0.9", At::judged}},
       "10.0.0.2",
       1,
       {"10.0.0.9"}},
      {"an older record alone ranks a source no lower than one never seen: the one being judged stays",
       {{"10.0.0.1", At::waiting}, {"10.0.0.9", At::judged}},
       "10.0.0.2",
       0,
       {},
       {"10.0.0.9"}},
      {"a known source's newcomer may push out again once its penalty is over",
       {{"10.0.0.8", At::waiting}, {"10.0.0.9", At::waiting}},
       "10.0.0.2",
       0,
       {},
       {"10.0.0.2"}},
      {"a penalised newcomer pushes no one out",
       {{"10.0.0.8", At::waiting}, {"10.0.0.9", At::waiting}},
       "10.0.0.2",
       std::nullopt,
       {"10.0.0.2"}},
      {"one source seen over IPv6 as an IPv4-mapped address",
       {{"::ffff:10.0.0.9", At::handshake}, {"10.0.0.1", At::handshake}, {"10.0.0.9", At::handshake}},
       "10.0.0.1",
       0},
      {"every slot proven", {{"10.0.0.9", At::proven}, {"10.0.0.9", At::proven}}, "10.0.0.1", std::nullopt},
      {"a stranger never pushes out a connection from an address with a standing",
       {{"10.0.0.1", At::handshake}, {"10.0.0.1", At::waiting, true}},
       "10.0.0.9",
       std::nullopt,
       {},
       {},
       {"10.0.0.1"}},
      {"an address with a standing pushes a stranger out, penalised and holding more though it is",
       {{"10.0.0.1", At::handshake}, {"10.0.0.9", At::handshake}, {"10.0.0.1", At::waiting}},
       "10.0.0.1",
       1,
       {"10.0.0.1"},
       {},
       {"10.0.0.1"}},
      {"a stranger's slot goes before one with a standing, however long that one has waited",
       {{"10.0.0.1", At::handshake}, {"10.0.0.9", At::judged}},
       "10.0.0.2",
       1,
       {},
       {},
       {"10.0.0.1", "10.0.0.2"}},
      {"between addresses with a standing the other rules hold",
       {{"10.0.0.1", At::handshake}, {"10.0.0.1", At::handshake}},
       "10.0.0.2",
       std::nullopt,
       {"10.0.0.2"},
       {},
       {"10.0.0.1", "10.0.0.2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SourcePenalties::Clock::time_point t;
    ConnectionPermits permits(c.held.size(), nullptr, {}, [&t] { return t; });
    for (const char* source : c.standing) {
      auto proof = permits.try_acquire(address(source));
      ASSERT_TRUE(proof);
      EXPECT_TRUE(proof->prove("token"));
    }
    const auto offend = [&](const std::vector<const char*>& sources) {
      for (const char* source : sources) {
        auto closed = permits.try_acquire(address(source));  // and closed at once, unproven
        EXPECT_TRUE(closed);
      }
    };
    offend(c.known);
    t += std::chrono::minutes(1);
    offend(c.penalised);
    std::vector<ConnectionPermits::Permit> held;
    std::vector<int> ended(c.held.size(), 0);
    const auto advance = [](ConnectionPermits::Permit& permit, At at) {
      if (at != At::handshake) permit.handshake_done();
      if (at == At::judged || at == At::proven) permit.first_message_read();
      if (at == At::proven) {
        EXPECT_TRUE(permit.prove("token"));
      }
    };
    for (std::size_t i = 0; i < c.held.size(); ++i) {
      t += std::chrono::milliseconds(1);
      auto permit = permits.try_acquire(address(c.held[i].source));
      ASSERT_TRUE(permit);
      permit->on_give_way([&ended, i] { ++ended[i]; });
      if (!c.held[i].later) advance(*permit, c.held[i].at);
      held.push_back(std::move(*permit));
    }
    t += std::chrono::milliseconds(1);
    for (std::size_t i = 0; i < c.held.size(); ++i) {
      if (c.held[i].later) advance(held[i], c.held[i].at);
    }
    t += std::chrono::milliseconds(1);
    auto newcomer = permits.try_acquire(address(c.newcomer));
    EXPECT_EQ(newcomer.has_value(), c.leaving.has_value());
    std::vector<int> expected(c.held.size(), 0);
    if (c.leaving) expected[*c.leaving] = 1;
    EXPECT_EQ(ended, expected);
    EXPECT_EQ(permits.held(), c.held.size());
    if (c.leaving) {
      EXPECT_FALSE(held[*c.leaving].prove("token"));  // it must end, even if it got this far
    }
  }
}

// One slot, a stranger and a phone, on a clock the test moves: a source whose connection ends unproven by its
// own doing takes only free slots for a while, twice as long each time; giving way and knocking while the
// slots are full cost nothing. Once the phone's address has proved itself, a slip of its own costs it
// nothing against the stranger, who no longer pushes it out.
TEST(ConnectionPermits, APenalisedSourceTakesOnlyAFreeSlotUntilItsPenaltyEnds) {
  using namespace std::chrono_literals;
  SourcePenalties::Clock::time_point t;
  ConnectionPermits permits(1, nullptr, {}, [&t] { return t; });
  const auto stranger = address("10.0.0.9");
  const auto phone = address("10.0.0.1");
  std::optional<ConnectionPermits::Permit> held = permits.try_acquire(stranger);
  ASSERT_TRUE(held);
  held.reset();  // closed unproven: 2 s
  held = permits.try_acquire(stranger);
  ASSERT_TRUE(held);  // a free slot is anyone's
  std::optional<ConnectionPermits::Permit> phones = permits.try_acquire(phone);
  ASSERT_TRUE(phones);  // the stranger gave way, which is no offence
  held.reset();
  held = permits.try_acquire(address("10.0.0.8"));
  ASSERT_TRUE(held);  // so a stranger pushed out comes back from anywhere and pushes out the next
  held.reset();
  phones = permits.try_acquire(phone);
  ASSERT_TRUE(phones);
  phones->release();  // the phone ended unproven: 2 s
  held = permits.try_acquire(stranger);
  ASSERT_TRUE(held);

  t += 1999ms;
  EXPECT_FALSE(permits.try_acquire(phone));
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(permits.try_acquire(stranger));  // knocking costs nothing
  t += 1ms;
  phones = permits.try_acquire(phone);
  ASSERT_TRUE(phones);
  phones->release();  // a second slip in a row: 4 s
  held = permits.try_acquire(stranger);
  ASSERT_TRUE(held);
  t += 3999ms;
  EXPECT_FALSE(permits.try_acquire(phone));
  t += 1ms;
  phones = permits.try_acquire(phone);
  ASSERT_TRUE(phones);
  EXPECT_TRUE(phones->prove("token"));
  phones.reset();

  // The phone's address has proved itself: its slips cost it nothing against the stranger.
  held = permits.try_acquire(stranger);
  ASSERT_TRUE(held);
  for (int slip = 0; slip < 3; ++slip) {
    phones = permits.try_acquire(phone);
    ASSERT_TRUE(phones);
    EXPECT_FALSE(permits.try_acquire(stranger));
    EXPECT_FALSE(permits.try_acquire(address("10.0.0.8")));
    phones->release();
    held = permits.try_acquire(stranger);
    ASSERT_TRUE(held);
  }
}

// A proof on one port gives the address its standing on every port that shares the record.
TEST(ConnectionPermits, AProofOnOnePortCountsOnThePortsThatShareTheRecord) {
  const auto proven = std::make_shared<ProvenSources>();
  ConnectionPermits control(1, proven);
  ConnectionPermits video(1, proven);
  ConnectionPermits alone(1);
  const auto phone = address("10.0.0.1");
  std::optional<ConnectionPermits::Permit> on_video = video.try_acquire(address("10.0.0.9"));
  std::optional<ConnectionPermits::Permit> on_alone = alone.try_acquire(address("10.0.0.9"));
  ASSERT_TRUE(on_video && on_alone);
  auto paired = control.try_acquire(phone);
  ASSERT_TRUE(paired);
  EXPECT_TRUE(paired->prove("token"));
  on_video = video.try_acquire(phone);
  on_alone = alone.try_acquire(phone);
  ASSERT_TRUE(on_video && on_alone);
  EXPECT_FALSE(video.try_acquire(address("10.0.0.8")));
  EXPECT_TRUE(alone.try_acquire(address("10.0.0.8")));
}

TEST(ConnectionPermits, ASlotThatGaveWayIsNotGivenBackTwiceAndEndsItsLateWatcher) {
  ConnectionPermits permits(1);
  auto stranger = permits.try_acquire(address("10.0.0.9"));
  ASSERT_TRUE(stranger);
  auto phone = permits.try_acquire(address("10.0.0.1"));  // before the stranger's task has started
  ASSERT_TRUE(phone);
  int ended = 0;
  stranger->on_give_way([&] { ++ended; });  // runs at once
  EXPECT_EQ(ended, 1);
  stranger.reset();
  EXPECT_EQ(permits.held(), 1u);  // the phone's slot stays counted
  EXPECT_TRUE(phone->prove("token"));
  EXPECT_FALSE(permits.try_acquire(address("10.0.0.9")));
  phone.reset();
  EXPECT_EQ(permits.held(), 0u);
}

// One slot on a clock the test moves: the first connection of a run that gives way or is refused has its own
// warning, the others of each ten seconds one summary line, and a period with none ends the run.
TEST(ConnectionPermits, TheFirstTurnedAwayIsWrittenInFullAndTheRestSummedUpEachPeriod) {
  using namespace std::chrono_literals;
  SourcePenalties::Clock::time_point t;
  ConnectionPermits permits(
      1, nullptr, {}, [&t] { return t; }, 10s);
  EXPECT_FALSE(permits.next_summary());
  auto held = permits.try_acquire(address("10.0.0.1"));
  ASSERT_TRUE(held);
  auto first = permits.try_acquire(address("10.0.0.2"));  // pushes the first out
  ASSERT_TRUE(first);
  EXPECT_FALSE(held->summed_up());
  EXPECT_EQ(permits.next_summary(), t + 10s);
  t += 1s;
  auto second = permits.try_acquire(address("10.0.0.3"));
  ASSERT_TRUE(second);
  EXPECT_TRUE(first->summed_up());
  EXPECT_FALSE(second->summed_up());
  EXPECT_FALSE(permits.try_acquire(address("10.0.0.3")));  // it would only push out its own kind
  EXPECT_FALSE(permits.refused(address("10.0.0.3")));
  EXPECT_FALSE(permits.refused(address("::ffff:10.0.0.3")));  // one address over IPv6 as over IPv4
  t += 8999ms;
  EXPECT_FALSE(permits.summary_due());
  t += 1ms;
  const auto summary = permits.summary_due();
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->connections, 3u);
  EXPECT_EQ(summary->addresses, 2u);
  EXPECT_FALSE(summary->more_addresses);
  EXPECT_EQ(permits.next_summary(), t + 10s);
  t += 10s;
  EXPECT_FALSE(permits.summary_due());  // none followed: the run is over
  EXPECT_FALSE(permits.next_summary());
  EXPECT_TRUE(permits.refused(address("10.0.0.3")));
}

// Past its cap of distinct addresses a summary says there were at least that many.
TEST(TurnAwayLog, DistinctAddressesAreCountedUpToTheCap) {
  using namespace std::chrono_literals;
  TurnAwayLog log(10s, 2);
  TurnAwayLog::Clock::time_point t;
  EXPECT_TRUE(log.note(address("10.0.0.1"), t));
  for (const char* source : {"10.0.0.1", "10.0.0.2", "10.0.0.2", "10.0.0.3"}) {
    EXPECT_FALSE(log.note(address(source), t));
  }
  const auto summary = log.due(t + 10s);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->connections, 4u);
  EXPECT_EQ(summary->addresses, 2u);
  EXPECT_TRUE(summary->more_addresses);
}

TEST(RunBlocking, WorkHoldingItsOwnValuesRunsOnThePoolAndAnswers) {
  boost::asio::io_context io;
  boost::asio::thread_pool pool(1);
  std::optional<std::size_t> answer;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        // Captures of class type by value: the shape g++ 12 freed twice when made inside the co_await.
        auto work = [text = std::string(100, 'x'), shared = std::make_shared<int>(1)] {
          return text.size() + static_cast<std::size_t>(*shared);
        };
        answer = co_await run_blocking(pool, std::move(work));
      },
      boost::asio::detached);
  io.run();
  pool.join();
  EXPECT_EQ(answer, 101u);
}

TEST(PeerText, AddressAndPortWithBracketsForV6) {
  namespace ip = boost::asio::ip;
  EXPECT_EQ(peer_text({ip::make_address("192.168.1.5"), 40122}), "192.168.1.5:40122");
  EXPECT_EQ(peer_text({ip::make_address("fe80::1"), 7}), "[fe80::1]:7");
}

TEST(LogText, ControlsSeparatorsAndStrayBytesAreEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"Pixel của Minh", "Pixel của Minh"},
      {"a\\nb \"q\"", "a\\nb \"q\""},  // a backslash stays: only real controls are escaped
      {"x\n[2099-01-01 00:00:00.000] [server] [info] FORGED",
       "x\\n[2099-01-01 00:00:00.000] [server] [info] FORGED"},
      {"\r\t\x1b[2J\x7f", "\\r\\t\\x1b[2J\\x7f"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"next\xC2\x85line\xE2\x80\xA8sep\xE2\x80\xA9para", "next\\u0085line\\u2028sep\\u2029para"},
      {"bad\xff\xfe.bin", "bad\\xff\\xfe.bin"},
      {"cut\xE1\xBB", "cut\\xe1\\xbb"},
  };
  for (const auto& [text, logged] : cases) EXPECT_EQ(log_text(text), logged) << text;
}

}  // namespace
}  // namespace hv::base
