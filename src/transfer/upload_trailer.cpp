#include "transfer/upload_trailer.h"

#include "json/value.h"

namespace hv::transfer {

std::expected<UploadTrailer, std::string> upload_trailer_from_body(std::string_view body) {
  // A repeated key is no error here: the frame is not a strict record, the last value counts.
  auto value = json::parse(body, {.duplicates = json::Duplicates::LastWins});
  if (!value) return std::unexpected(value.error().text());
  UploadTrailer trailer;
  if (const json::Value* sha256 = value->find("sha256"); sha256 && sha256->kind() == json::Kind::String) {
    trailer.sha256 = sha256->as_string();
  }
  return trailer;
}

}  // namespace hv::transfer
