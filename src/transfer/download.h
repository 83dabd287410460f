#pragma once

// Serving a file the PC offered: the phone's "download" request on an accepted data connection.

#include <expected>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "protocol/handshake.h"
#include "transfer/data_connection.h"
#include "transfer/transfer_services.h"

namespace hv::transfer {

// Why a download ends failed, in the row's words: the file changed since it was offered (or while it was
// sent), it is no longer there, or the phone did not take the whole of it.
inline constexpr std::string_view kChangedSinceOffer = "Tệp đã thay đổi sau khi gửi — hãy gửi lại";
inline constexpr std::string_view kGoneSinceOffer = "Tệp không còn trên máy tính";
inline constexpr std::string_view kNotTakenWhole = "Gửi tệp thất bại: Điện thoại chưa nhận hết tệp";

// Sends the offer's file from min(`offset`, size) to its offered size, with a closing reply carrying the
// hash of what was read when the offer had none. A file that is gone, is not a regular file (opened without
// waiting, so a pipe in its place is refused at once), has changed since its offer, or cannot be opened is
// refused: the phone gets `ok` false with the cause as `reason`, and the row fails with it. What counts as
// changed depends on whether the offer has a hash. Without one, a change of what the stamp tells of the
// content: the length, the time of writing or the file itself (platform::same_content_stamp); the change
// time alone (permissions, links, extended attributes, a rename) is no change. With one, the file's
// content: a file whose stamp changed in any way is hashed again, and one whose first `size` bytes still
// match the offer's hash (touched, or grown at its end) is sent; one shorter than the offer, or with other
// bytes, is refused. What went is judged before the download counts as delivered. With the offer's hash,
// exactly the offered size is sent, and the file's stamp, the change time included, is looked at after each
// piece is read: the pieces read while it stays are the offered bytes, and from the first piece after it
// moved the offer's hash goes on over the bytes as they are read (from the offer's mark where that piece
// begins), so bytes written where the send had passed already, a touch or bytes added at the end change
// nothing, and other bytes than the offer's fail it. Without one, every byte is hashed as it goes (a
// resume's prefix read first); once the last byte went, a stamp moved in any way since the file was opened
// has the file read again, and only one that still holds the bytes that went gets the closing reply
// vouching for them; else the download fails. A file cut below the offered size fails either way.
//
// The download is complete once the phone has taken the whole file: after the last byte (and the closing
// reply) the PC ends the stream in order and waits, within the raw write limit, for the phone's own end
// and its acknowledgement of every byte; download_ending.h tells which endings count. Meanwhile the row
// shows the bytes sent. The PC compares no hash, so the row is not marked checked: the phone's own report
// of the file marks it, and is final. A failure after the first reply marks the row "failed" at the resume
// offset and keeps the offer, so the phone can ask again. A completed download keeps the offer for ten
// minutes more, for a phone that lost its copy; the row then runs again. An unknown `fileId`, or an offer
// completed longer ago, is answered "File offer not found" and is no error.
boost::asio::awaitable<std::expected<void, std::string>> serve_download(DataConnection& connection,
                                                                        const protocol::DataRequest& request,
                                                                        const TransferServices& services);

}  // namespace hv::transfer
