#pragma once

// The raw bytes of a transfer in 256 KiB pieces, with the file work on the blocking pool so that the
// connection's thread only moves TLS bytes. A connection has at most kPiecesPerConnection pieces in hand. The
// pieces go in file order: an upload's are written (and hashed) in the order they were filled, a download's
// are read (and hashed) ahead in the order they are sent.
//
// Both classes belong to one connection and are used on its executor alone, which must be
// single-threaded. Work already handed to the pool keeps what it needs alive (the file, the hash, the
// upload's claim) until it has finished, even when the connection's task goes away first.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/sha256.h"
#include "platform/files.h"
#include "transfer/piece_pool.h"
#include "transfer/transfer_services.h"
#include "transfer/upload_claims.h"

namespace boost::asio {
class thread_pool;
}

namespace hv::transfer {

// One piece's memory (kPieceBytes, from the pool) and how much of it holds data.
struct Piece {
  std::shared_ptr<std::byte[]> bytes;
  std::size_t size = 0;

  std::span<std::byte> room() const { return {bytes.get() + size, kPieceBytes - size}; }
  std::span<const std::byte> data() const { return {bytes.get(), size}; }
};

// An upload's side: pieces filled from the connection are handed off and written to the partial file in
// order, hashed on the way when `hashing`.
class PieceWriter {
 public:
  PieceWriter(boost::asio::any_io_executor connection, boost::asio::thread_pool& pool, PiecePool& pieces,
              platform::FilePtr file, bool hashing, std::shared_ptr<UploadClaim> claim,
              const platform::Files& files);
  ~PieceWriter();
  PieceWriter(const PieceWriter&) = delete;
  PieceWriter& operator=(const PieceWriter&) = delete;

  // An empty piece to fill; waits while all pieces are in hand.
  boost::asio::awaitable<Piece> take_piece();

  // Hands a filled piece over to be written; an empty one is given back at once.
  void hand_off(Piece piece);

  // Waits until every piece handed off has landed or failed, then gives the first failure, if any.
  boost::asio::awaitable<std::expected<void, std::error_code>> drain();

  // What the file holds once closed, and the first failure of flushing, sizing or closing it.
  struct Closed {
    std::uint64_t length = 0;
    std::error_code error;
  };

  // After drain: closes the file (on the pool). With `durable` (an upload that failed, whose partial file
  // the next attempt resumes from), what it holds is first flushed to the disk.
  boost::asio::awaitable<Closed> close(bool durable);

  // After drain: the digest of every byte handed off, as 64 lower-case hex digits (hashing only).
  std::string digest_hex();

  // Whether a handed-off piece has failed already (the transfer can stop early).
  bool failed() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// A file offered with a hash, as a download reads it: the stamp under which the file holds the offered
// bytes, and the offered hash's marks (state::OutgoingFile).
struct WatchedFile {
  platform::FileStamp stamp;
  std::shared_ptr<const std::vector<base::Sha256>> marks;
};

// A download's side: pieces of the file from the resume offset to `size`, read and hashed ahead, each
// piece but a resume's first ending at a whole number of kPieceBytes.
class PieceReader {
 public:
  // Without `watched`, every byte is hashed: the first `resume` bytes are read and hashed before the first
  // piece, then each piece as it is read. With it, they are skipped and nothing is hashed while the stamp,
  // looked at after each piece is read, stays the watched one: the pieces read until then went as the
  // stamp vouches, as offered. From the first piece that finds another stamp on, the bytes are hashed as
  // they are read, after the offered hash's state at the mark where that piece begins (for a resume's first
  // piece, the last mark before it, with the bytes from there to the resume offset read from the file).
  PieceReader(boost::asio::any_io_executor connection, boost::asio::thread_pool& pool, PiecePool& pieces,
              platform::FilePtr file, std::uint64_t resume, std::uint64_t size, const platform::Files& files,
              std::optional<WatchedFile> watched = std::nullopt);
  ~PieceReader();
  PieceReader(const PieceReader&) = delete;
  PieceReader& operator=(const PieceReader&) = delete;

  // The next piece in file order; an empty one when the file ended before `size`. Fails with the file's
  // error, or with "Tệp nguồn bị rút ngắn khi tiếp tục gửi" when it is shorter than the resume offset.
  boost::asio::awaitable<std::expected<Piece, std::string>> next();

  // Gives a sent piece back, to be filled again.
  void give_back(Piece piece);

  // Waits until no read is running any more, then gives the first failure that next() has not handed out,
  // if any: a failed prefix shows here when no piece was asked for.
  boost::asio::awaitable<std::expected<void, std::string>> drain();

  // After the last piece: the digest of all `size` bytes as they were read (a watched file's once it
  // changed; empty where its offer kept no mark to go on from).
  std::string digest_hex();

  // After the last piece: whether a piece was read after the watched file's stamp changed.
  bool saw_change() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace hv::transfer
