#include "app/sign_in_commands.h"

#include "json/writer.h"
#include "records/json/snapshot_json.h"
#include "state/persist_config.h"
#include "state/persist_config_async.h"
#include "state/settings.h"

namespace hv::app {

namespace asio = boost::asio;

namespace {

using Services = std::shared_ptr<const google_auth::SignInServices>;
using Reply = asio::awaitable<CommandResult>;

std::string snapshot_json(const records::AppStateSnapshot& snapshot) {
  std::string out;
  json::Writer w(out);
  records::write_snapshot_json(w, snapshot);
  return out;
}

Reply sign_in_google(Services s, json::Value) {
  auto result = co_await google_auth::google_sign_in(s);
  if (!result) co_return std::unexpected(std::move(result.error()));
  co_return snapshot_json(*result);
}

// A sign-in already exchanging its code is not stopped: it still stores its account, but the flag is
// cleared now and stays so.
Reply cancel_google_sign_in(Services s, json::Value) {
  s->sign_in->advance_generation();
  google_auth::cancel_pending_sign_in(*s->sign_in);
  state::cancel_google_sign_in(s->state);
  state::emit_state_updated(s->state);
  co_return snapshot_json(state::snapshot(s->state));
}

// Only forgets the account here; the identity provider is not contacted.
Reply sign_out_google(Services s, json::Value) {
  s->sign_in->advance_generation();
  google_auth::cancel_pending_sign_in(*s->sign_in);
  state::forget_google_account(s->state);
  const bool saved = co_await state::persist_config(s->state, *s->blocking);
  if (s->announce_now) s->announce_now();  // the beacon then carries no account tag
  state::emit_state_updated(s->state);
  // Signed out for this run; the account would be back after a restart.
  if (!saved) co_return std::unexpected(std::string(state::kSettingsNotKeptText));
  co_return snapshot_json(state::snapshot(s->state));
}

}  // namespace

void add_sign_in_commands(CommandRouter& router, Services services) {
  const CommandEntry<google_auth::SignInServices> commands[] = {
      {"sign_in_google", sign_in_google},
      {"cancel_google_sign_in", cancel_google_sign_in},
      {"sign_out_google", sign_out_google},
  };
  add_commands(router, services, commands);
}

}  // namespace hv::app
