#pragma once

#include "json/source.h"
#include "json/writer.h"
#include "records/google_account.h"

namespace hv::records {

// The stored account with its refresh token. Only the settings file writes it (pretty); it must never
// reach the front end, which gets the view below.
void write_google_account_json(json::Writer& w, const GoogleAccount& account);

// "picture" and "refreshToken" may be absent or null (none); every other key is required. The array form
// needs all seven elements.
bool read_google_account(json::Source& s, GoogleAccount& out);

// Object of "sub", "email", "name", "picture", "accountTag", "signedInAt".
void write_google_account_view_json(json::Writer& w, const GoogleAccountView& view);

inline bool read_into(json::Source& s, GoogleAccount& out) {
  return read_google_account(s, out);
}
inline void write_value(json::Writer& w, const GoogleAccount& account) {
  write_google_account_json(w, account);
}
inline void write_value(json::Writer& w, const GoogleAccountView& view) {
  write_google_account_view_json(w, view);
}

}  // namespace hv::records
