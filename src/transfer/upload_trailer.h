#pragma once

// The phone's closing frame of an upload announced without a hash: {"sha256": "..."}.

#include <expected>
#include <string>
#include <string_view>

#include "transfer/data_connection.h"

namespace hv::transfer {

struct UploadTrailer {
  std::string sha256;  // as the phone sent it; empty means no expected hash
};

// Any JSON value is a trailer; the hash is taken only from an object whose "sha256" member is a string.
// A body that is not one JSON value is an error.
std::expected<UploadTrailer, std::string> upload_trailer_from_body(std::string_view body);

inline boost::asio::awaitable<std::expected<UploadTrailer, std::string>> read_upload_trailer(
    DataConnection& connection, DataFrameLimits limits) {
  auto body = co_await read_data_frame(connection, limits);
  if (!body) co_return std::unexpected(std::move(body.error()));
  co_return upload_trailer_from_body(*body);
}

}  // namespace hv::transfer
