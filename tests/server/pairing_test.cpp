// The pairing decision's critical section on a test clock: the per-address lockout beside the budget of
// wrong PINs all addresses share, its pause, the doubling, the cap, and what resets them.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string_view>
#include <vector>

#include "server/pairing.h"
#include "state/app_state.h"
#include "support/state_fixture.h"

namespace hv::server {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kAccepted = "accepted";

// A PC with the PIN "123456" and a phone that paired before, judged at a time the test moves on by hand.
class PairingScript {
 public:
  PairingScript() {
    auto inner = t_.state.inner->write();
    inner->pin = "123456";
    inner->trusted_tokens["phone-1"] = "phone-1-token";
  }

  LockedJudgement judge_as_is(const protocol::PairRequest& request, const std::string& address) {
    return judge_pair_request(*t_.state.inner->write(), request, address, now_);
  }
  // The reply's reason, or "accepted", for `request` from `address` now.
  std::string judge(const protocol::PairRequest& request, const std::string& address) {
    auto judged = judge_as_is(request, address);
    return judged.outcome.accepted ? std::string(kAccepted) : judged.outcome.reason.value_or("");
  }
  std::string guess(std::string pin, const std::string& address) {
    protocol::PairRequest request;
    request.device_id = "phone-x";
    request.pin = std::move(pin);
    return judge(request, address);
  }
  // A PIN that is not the PC's, from an address never seen before.
  std::string wrong_pin() {
    const int n = next_++;
    return guess("999999", fmt::format("10.0.{}.{}", n / 200, n % 200 + 1));
  }
  std::string right_pin() {
    std::string pin = t_.state.inner->read()->pin;
    return guess(std::move(pin), "10.9.9.9");
  }
  std::string token() {
    protocol::PairRequest request;
    request.device_id = "phone-1";
    request.auth_token = "phone-1-token";
    request.pin = "000000";
    return judge(request, "10.9.9.8");
  }
  void new_pin() { state::set_pin(t_.state, "654321"); }
  void wait(std::chrono::seconds span) { now_ += span; }
  void sign_in_to_google() {
    t_.state.inner->write()->google_account =
        records::GoogleAccount{"pc-sub", "a@b.c", "A", {}, "tag", {}, 0};
  }
  std::optional<std::uint32_t> failures_of(const std::string& address) const {
    auto inner = t_.state.inner->read();
    const auto it = inner->pair_attempts.find(address);
    if (it == inner->pair_attempts.end()) return std::nullopt;
    return it->second.failures;
  }

 private:
  state::testing::TestState t_;
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point{} + 24h;
  int next_ = 0;
};

// What a step of a script does; `n` is a count of requests or seconds to wait.
enum class PairingAct {
  wrong_pins,
  wrong_pins_from_one_address,
  empty_pins,
  right_pin,
  token,
  new_pin,
  wait
};
struct PairingStep {
  PairingAct act;
  int n = 1;
  std::string_view expected{};  // every reply of the step; none for new_pin and wait
};

void run(PairingScript& script, const std::vector<PairingStep>& steps) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const PairingStep& step = steps[i];
    SCOPED_TRACE(fmt::format("step {}", i));
    if (step.act == PairingAct::new_pin) script.new_pin();
    if (step.act == PairingAct::wait) script.wait(std::chrono::seconds(step.n));
    if (step.act == PairingAct::new_pin || step.act == PairingAct::wait) continue;
    for (int k = 0; k < step.n; ++k) {
      std::string reply;
      switch (step.act) {
        case PairingAct::wrong_pins:
          reply = script.wrong_pin();
          break;
        case PairingAct::wrong_pins_from_one_address:
          reply = script.guess("999999", "10.8.8.8");
          break;
        case PairingAct::empty_pins:
          reply = script.guess("", fmt::format("10.7.7.{}", k + 1));
          break;
        case PairingAct::right_pin:
          reply = script.right_pin();
          break;
        case PairingAct::token:
          reply = script.token();
          break;
        default:
          break;
      }
      EXPECT_EQ(reply, step.expected) << "request " << k;
    }
  }
}

TEST(PinBudget, ScriptsOfWrongPinsPausesAndResets) {
  const std::string_view bad = kBadCredentialsReason;
  const std::string_view paused = kPinPausedReason;
  const std::string_view locked = kLockedOutReason;
  struct Case {
    const char* name;
    std::vector<PairingStep> steps;
  };
  const Case cases[] = {
      {"nine wrong PINs leave the right one accepted",
       {{PairingAct::wrong_pins, 9, bad}, {PairingAct::right_pin, 1, kAccepted}}},
      {"the tenth pauses pairing by PIN for every address, the right PIN too",
       {{PairingAct::wrong_pins, 10, bad},
        {PairingAct::wrong_pins, 5, paused},
        {PairingAct::right_pin, 1, paused}}},
      {"a stored token is let in while paused",
       {{PairingAct::wrong_pins, 10, bad}, {PairingAct::token, 3, kAccepted}}},
      {"the first pause lasts 60 s",
       {{PairingAct::wrong_pins, 10, bad},
        {PairingAct::wait, 59},
        {PairingAct::right_pin, 1, paused},
        {PairingAct::wait, 1},
        {PairingAct::right_pin, 1, kAccepted}}},
      {"after a pause ten more wrong PINs are judged, and the next pause is twice as long",
       {{PairingAct::wrong_pins, 10, bad},
        {PairingAct::wait, 60},
        {PairingAct::wrong_pins, 10, bad},
        {PairingAct::wrong_pins, 1, paused},
        {PairingAct::wait, 119},
        {PairingAct::right_pin, 1, paused},
        {PairingAct::wait, 1},
        {PairingAct::right_pin, 1, kAccepted}}},
      {"a new PIN ends the pause",
       {{PairingAct::wrong_pins, 10, bad}, {PairingAct::new_pin}, {PairingAct::right_pin, 1, kAccepted}}},
      {"a new PIN brings the pause back to 60 s",
       {{PairingAct::wrong_pins, 10, bad},
        {PairingAct::wait, 60},
        {PairingAct::wrong_pins, 10, bad},
        {PairingAct::new_pin},
        {PairingAct::wrong_pins, 10, bad},
        {PairingAct::wait, 60},
        {PairingAct::right_pin, 1, kAccepted}}},
      {"a pairing by PIN starts the count again",
       {{PairingAct::wrong_pins, 9, bad},
        {PairingAct::right_pin, 1, kAccepted},
        {PairingAct::wrong_pins, 9, bad},
        {PairingAct::right_pin, 1, kAccepted}}},
      {"a pairing by PIN brings the pause back to 60 s",
       {{PairingAct::wrong_pins, 10, bad},
        {PairingAct::wait, 60},
        {PairingAct::right_pin, 1, kAccepted},
        {PairingAct::wrong_pins, 10, bad},
        {PairingAct::wait, 60},
        {PairingAct::right_pin, 1, kAccepted}}},
      {"a locked-out address's refusals spend nothing",
       {{PairingAct::wrong_pins_from_one_address, 5, bad},
        {PairingAct::wrong_pins_from_one_address, 20, locked},
        {PairingAct::wrong_pins, 4, bad},
        {PairingAct::right_pin, 1, kAccepted}}},
      {"an empty PIN guesses nothing and spends nothing, also while paused",
       {{PairingAct::empty_pins, 12, bad},
        {PairingAct::right_pin, 1, kAccepted},
        {PairingAct::wrong_pins, 10, bad},
        {PairingAct::empty_pins, 1, bad}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PairingScript script;
    run(script, c.steps);
  }
}

// Each budget spent again doubles the pause, up to an hour: 60 s, 2, 4, 8, 16, 32 min, then an hour. The
// right PIN is refused a second before each pause ends; ten wrong PINs are judged again once it has.
TEST(PinBudget, PausesDoubleUpToAnHour) {
  PairingScript script;
  const std::chrono::seconds lengths[] = {60s, 120s, 240s, 480s, 960s, 1920s, 3600s, 3600s, 3600s};
  for (std::size_t i = 0; i < std::size(lengths); ++i) {
    SCOPED_TRACE(i);
    run(script, {{PairingAct::wrong_pins, 10, kBadCredentialsReason}});
    script.wait(lengths[i] - 1s);
    EXPECT_EQ(script.right_pin(), kPinPausedReason);
    script.wait(1s);
  }
  EXPECT_EQ(script.right_pin(), kAccepted);
}

// A refused pause is no judgement: the address's count stays as it was. The Google check is not paused:
// a phone that brings an ID token is still checked, and that check is counted against its address.
TEST(PinBudget, ThePauseJudgesNothingButTheGoogleCheckStillRuns) {
  PairingScript script;
  run(script, {{PairingAct::wrong_pins, 10, kBadCredentialsReason}});
  EXPECT_EQ(script.guess("123456", "10.6.6.6"), kPinPausedReason);
  EXPECT_EQ(script.failures_of("10.6.6.6"), std::nullopt);

  script.sign_in_to_google();
  protocol::PairRequest request;
  request.device_id = "g-phone";
  request.pin = "123456";
  request.google_id_token = "id.token";
  const auto judged = script.judge_as_is(request, "10.6.6.7");
  EXPECT_EQ(judged.outcome.reason, kPinPausedReason);  // until the check passes
  EXPECT_EQ(judged.google_subject, "pc-sub");
  EXPECT_EQ(script.failures_of("10.6.6.7"), 1u);
}

// The wrong PIN that spends the budget says how long the pause is; the ones before it do not.
TEST(PinBudget, TheTenthWrongPinReportsThePause) {
  PairingScript script;
  protocol::PairRequest request;
  request.device_id = "phone-x";
  request.pin = "999999";
  for (int i = 0; i < 9; ++i)
    EXPECT_FALSE(script.judge_as_is(request, fmt::format("10.5.5.{}", i + 1)).pause_started);
  EXPECT_EQ(script.judge_as_is(request, "10.5.5.10").pause_started, 60s);
}

// A phone that pairs again by PIN gets a new token in place of its old one: the judgement names the old
// token's mark, whose addresses the decision forgets under the same lock. A first pairing, and a pairing by
// the stored token, replace nothing.
TEST(PinBudget, PairingAgainNamesTheReplacedTokensMark) {
  PairingScript script;
  protocol::PairRequest request;
  request.device_id = "phone-1";
  request.pin = "123456";
  const auto again = script.judge_as_is(request, "10.9.9.8");
  ASSERT_TRUE(again.outcome.accepted);
  EXPECT_EQ(again.replaced_mark, base::ProvenSources::token_mark("phone-1-token"));

  request.device_id = "phone-new";
  const auto first = script.judge_as_is(request, "10.9.9.7");
  ASSERT_TRUE(first.outcome.accepted);
  EXPECT_EQ(first.replaced_mark, std::nullopt);

  request.pin.reset();
  request.auth_token = first.outcome.auth_token;
  const auto by_token = script.judge_as_is(request, "10.9.9.7");
  ASSERT_TRUE(by_token.outcome.accepted);
  EXPECT_EQ(by_token.replaced_mark, std::nullopt);
}

}  // namespace
}  // namespace hv::server
