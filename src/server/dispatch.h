#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol/wire_message.h"
#include "server/serial_queue.h"
#include "server/services.h"

namespace hv::server {

inline constexpr std::size_t kPcTextLimit = 4096;  // characters typed for one message
// Pointer and wheel values from a phone are held to this range before anything rounds them.
inline constexpr float kPhonePointerLimit = 1'000'000.0f;

// Handles one message of a registered phone. Returns when its awaited work is done (work handed to tasks
// of their own goes on); never fails and never ends the connection. Typing, macros and clipboard writes
// go through `in_order`, the phone's own serial queue, so they take effect in the order they arrived.
boost::asio::awaitable<void> dispatch_phone_message(const ControlLinkServices& services,
                                                    std::string device_id, SerialQueue& in_order,
                                                    protocol::WireMessage message);

// Puts the phone's picture on the clipboard, adds it to the history and passes it on to the other phones.
// Blocking: runs as a job of the phone's serial queue.
void store_phone_clipboard_image(const ControlLinkServices& services, const protocol::ClipboardImage& image,
                                 const std::string& device_id);

// A task of its own: it takes a copy of the services and outlives the message and the connection.

// Waits, then clears the clipboard only while it still holds exactly `code` and nothing was copied since,
// and removes the code's entry from the list.
boost::asio::awaitable<void> auto_purge_otp_task(ControlLinkServices services, std::string code,
                                                 std::int64_t received_at, std::uint64_t purge_secs);

}  // namespace hv::server
