#pragma once

// Serving a file the PC offered: the phone's "download" request on an accepted data connection.

#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "protocol/handshake.h"
#include "transfer/data_connection.h"
#include "transfer/transfer_services.h"

namespace hv::transfer {

// Sends the offer's file from min(`offset`, size) to its offered size, with a closing reply carrying the
// hash when the offer had none. A failure after the first reply marks the row "failed" at the resume
// offset and keeps the offer, so the phone can ask again. A completed download keeps the offer for ten
// minutes more: the phone may have been cut off before it read the last bytes the PC wrote, and asks again
// from where its copy ends; the row then runs again. An unknown `fileId`, or an offer completed longer ago,
// is answered "File offer not found" and is no error.
boost::asio::awaitable<std::expected<void, std::string>> serve_download(DataConnection& connection,
                                                                        const protocol::DataRequest& request,
                                                                        const TransferServices& services);

}  // namespace hv::transfer
