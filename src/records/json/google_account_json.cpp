/*
 * Reads and writes the stored GoogleAccount through a seven-field table. It writes
 * GoogleAccountView by hand with six keys, and that view has no refreshToken key, so the token
 * never appears in the view's JSON.
 */
#include "records/json/google_account_json.h"

#include "json/record.h"

namespace hv::records {
namespace {

using json::field;
using json::optional_field;

constexpr json::Field<GoogleAccount> kFields[] = {
    field<&GoogleAccount::sub>("sub"),
    field<&GoogleAccount::email>("email"),
    field<&GoogleAccount::name>("name"),
    optional_field<&GoogleAccount::picture>("picture"),
    field<&GoogleAccount::account_tag>("accountTag"),
    optional_field<&GoogleAccount::refresh_token>("refreshToken"),
    field<&GoogleAccount::signed_in_at>("signedInAt"),
};
constexpr json::Record<GoogleAccount> kRecord{"struct GoogleAccount", kFields};

}  // namespace

void write_google_account_json(json::Writer& w, const GoogleAccount& account) {
  json::write_record(w, kRecord, account);
}

bool read_google_account(json::Source& s, GoogleAccount& out) {
  return json::read_record(s, kRecord, out);
}

// The key names match the stored account's, so the page sees the same shape minus the token. Any
// key added here is exposed to the front end.
void write_google_account_view_json(json::Writer& w, const GoogleAccountView& view) {
  w.begin_object();
  w.member("sub", view.sub);
  w.member("email", view.email);
  w.member("name", view.name);
  w.member("picture", view.picture);
  w.member("accountTag", view.account_tag);
  w.member("signedInAt", view.signed_in_at);
  w.end_object();
}

}  // namespace hv::records
