/*
 * Copies each GoogleAccount field into the view except refresh_token; a field added to both
 * structs must be added here too.
 */
#include "records/google_account.h"

namespace hv::records {

GoogleAccountView view_of(const GoogleAccount& account) {
  return {.sub = account.sub,
          .email = account.email,
          .name = account.name,
          .picture = account.picture,
          .account_tag = account.account_tag,
          .signed_in_at = account.signed_in_at};
}

}  // namespace hv::records
