#pragma once

// Receiving a file the phone pushes: the "upload" request on an accepted data connection.

#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "protocol/handshake.h"
#include "transfer/data_connection.h"
#include "transfer/transfer_services.h"

namespace hv::transfer {

// Stores the phone's file below the receive folder, resuming the partial file an earlier connection left
// when the request carries the file's hash (without one the upload starts at byte 0: the partial's name
// could not tell two files of one path and size apart). Verifies the hash from the request or the
// trailer, stores the file under a name that replaces nothing, puts the batch on the clipboard when asked,
// answers the phone and notifies the desktop. A refused claim and a hash mismatch are answered and are no
// error; any other failure marks the row "failed" with its cause in the user's words (the error the upload
// ends with, which the log shows, is the system's) and keeps the partial file, flushed to the disk. The
// row counts the bytes the partial file holds, and hints at sending the file again exactly where the next
// attempt resumes from them. Only a failure to store the verified file (the phone has sent every byte and
// waits) is answered, with the row's cause; other failures end without a reply. A target on another file
// system than the receive folder is copied there, never half-visible under its name. A
// path longer than the system takes is refused (a "failed" row, the reason in the reply) before a folder
// is made or a byte taken. Folders that cannot be made end the upload before its row and its reply. When
// the receive folder cannot be used (it cannot be made, or a write into it fails for a reason of the
// folder's: read-only, full, not permitted), the user is told with a toast and a WARN line, once per run,
// folder and cause.
boost::asio::awaitable<std::expected<void, std::string>> receive_upload(DataConnection& connection,
                                                                        const protocol::DataRequest& request,
                                                                        const TransferServices& services);

}  // namespace hv::transfer
