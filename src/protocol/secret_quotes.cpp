/*
 * Records, for each numeric or boolean secret, the opening of the type error that would quote it,
 * and later matches errors against those openings.
 */
#include "protocol/secret_quotes.h"

#include <fmt/format.h>

namespace hv::protocol {

void SecretQuotes::note(const json::Value& secret) {
  std::string kind;
  switch (secret.kind()) {
    case json::Kind::Bool:
      kind = "boolean";
      break;
    case json::Kind::Number:
      kind = secret.as_number().integer ? "integer" : "floating point";
      break;
    default:
      return;  // text and null are valid; containers are named without their contents
  }
  // The quote ends in ", " so that it matches only a type error that quotes this value.
  quotes_.emplace_back(fmt::format("invalid type: {}, ", json::describe(secret)), std::move(kind));
}

void SecretQuotes::apply(ReadError& error) const {
  for (const auto& [quote, kind] : quotes_)
    if (error.text.starts_with(quote)) error.secret_kind = kind;
}

}  // namespace hv::protocol
