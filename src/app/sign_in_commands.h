#pragma once

#include <memory>

#include "app/command_router.h"
#include "google_auth/sign_in.h"

namespace hv::app {

// The three commands of the Google sign-in: sign_in_google (the whole browser sign-in), cancel_google_sign_in
// and sign_out_google. None takes arguments; each answers the snapshot, and only sign_in_google fails.
void add_sign_in_commands(CommandRouter& router, std::shared_ptr<const google_auth::SignInServices> services);

}  // namespace hv::app
