#include "transfer/piece_pipeline.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <system_error>
#include <unordered_map>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/blocking.h"
#include "base/sha256.h"

namespace hv::transfer {
namespace {

namespace asio = boost::asio;
using PoolStrand = asio::strand<asio::thread_pool::executor_type>;

constexpr std::string_view kSourceShortenedOnResume = "Tệp nguồn bị rút ngắn khi tiếp tục gửi";

Piece new_piece() {
  return Piece{std::shared_ptr<std::byte[]>(new std::byte[kPieceBytes]), 0};
}

std::span<const std::uint8_t> as_octets(std::span<const std::byte> bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// Work on the pool hands its reference to the shared part on to the completion it posts to the
// connection, so the last reference always goes on the connection's thread: the part holds a timer of
// that thread's context.

// Parks a coroutine of the connection until a completion on the same executor says something changed.
// Waiters check their condition in a loop, so a wake-up with nobody waiting is simply lost.
struct Signal {
  explicit Signal(asio::any_io_executor executor)
      : timer(std::move(executor), std::chrono::steady_clock::time_point::max()) {}

  asio::awaitable<void> wait() {
    timer.expires_at(std::chrono::steady_clock::time_point::max());
    boost::system::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  void notify() { timer.cancel(); }

  asio::steady_timer timer;
};

}  // namespace

// ---- PieceWriter ----

struct PieceWriter::Shared {
  Shared(asio::any_io_executor connection, asio::thread_pool& pool, platform::FilePtr file,
         std::uint64_t offset, bool hashing, std::shared_ptr<UploadClaim> claim, PieceWriteSeam seam)
      : connection(connection),
        signal(connection),
        next_offset(offset),
        pool(pool),
        write_strand(asio::make_strand(pool.get_executor())),
        hash_strand(asio::make_strand(pool.get_executor())),
        file(std::move(file)),
        seam(std::move(seam)),
        claim(std::move(claim)) {
    if (hashing) hash.emplace();
  }

  // One piece on its way: written and, when hashing, hashed; free again once both are done.
  struct Job {
    Piece piece;
    int parts_left = 0;
  };

  // On the connection's executor.
  void part_done(const std::shared_ptr<Job>& job, std::optional<std::string> failure) {
    if (failure && !error) error = std::move(failure);
    if (--job->parts_left > 0) return;
    job->piece.size = 0;
    free.push_back(std::move(job->piece));
    --in_flight;
    signal.notify();
  }

  // Connection side: only its executor touches these.
  asio::any_io_executor connection;
  Signal signal;
  std::vector<Piece> free;
  std::size_t made = 0;
  std::size_t in_flight = 0;
  std::uint64_t next_offset;
  std::optional<std::string> error;

  // Pool side: each strand touches its own part, one job at a time.
  asio::thread_pool& pool;
  PoolStrand write_strand;
  PoolStrand hash_strand;
  platform::FilePtr file;            // write strand, then close() after drain
  bool write_failed = false;         // write strand
  PieceWriteSeam seam;               // write strand
  std::optional<base::Sha256> hash;  // hash strand, then digest_hex() after drain
  // Released with the last reference, after every job has let go: the partial is never left to another
  // upload while bytes of this one are still on their way to it.
  std::shared_ptr<UploadClaim> claim;
};

PieceWriter::PieceWriter(asio::any_io_executor connection, asio::thread_pool& pool, platform::FilePtr file,
                         std::uint64_t first_offset, bool hashing, std::shared_ptr<UploadClaim> claim,
                         PieceWriteSeam seam)
    : shared_(std::make_shared<Shared>(std::move(connection), pool, std::move(file), first_offset, hashing,
                                       std::move(claim), std::move(seam))) {}

PieceWriter::~PieceWriter() = default;

asio::awaitable<Piece> PieceWriter::take_piece() {
  auto& s = *shared_;
  while (s.free.empty() && s.made >= kPiecesPerConnection) co_await s.signal.wait();
  if (!s.free.empty()) {
    Piece piece = std::move(s.free.back());
    s.free.pop_back();
    co_return piece;
  }
  ++s.made;
  co_return new_piece();
}

void PieceWriter::hand_off(Piece piece) {
  auto& s = *shared_;
  if (piece.size == 0) {
    s.free.push_back(std::move(piece));
    return;
  }
  auto job = std::make_shared<Shared::Job>(Shared::Job{std::move(piece), s.hash ? 2 : 1});
  const std::uint64_t offset = s.next_offset;
  s.next_offset += job->piece.size;
  ++s.in_flight;
  asio::post(s.write_strand, [shared = shared_, job, offset]() mutable {
    std::optional<std::string> failure;
    if (!shared->write_failed) {
      if (shared->seam) failure = shared->seam(offset);
      if (!failure) {
        const auto data = job->piece.data();
        if (std::fwrite(data.data(), 1, data.size(), shared->file.get()) != data.size())
          failure = platform::os_error_text(errno);
      }
      shared->write_failed = failure.has_value();
    }
    const auto connection = shared->connection;
    asio::post(connection, [shared = std::move(shared), job, failure = std::move(failure)]() mutable {
      shared->part_done(job, std::move(failure));
    });
  });
  if (s.hash) {
    asio::post(s.hash_strand, [shared = shared_, job]() mutable {
      shared->hash->update(as_octets(job->piece.data()));
      const auto connection = shared->connection;
      asio::post(connection, [shared = std::move(shared), job] { shared->part_done(job, std::nullopt); });
    });
  }
}

asio::awaitable<std::expected<void, std::string>> PieceWriter::drain() {
  auto& s = *shared_;
  while (s.in_flight > 0) co_await s.signal.wait();
  if (s.error) co_return std::unexpected(*s.error);
  co_return std::expected<void, std::string>{};
}

asio::awaitable<std::expected<void, std::string>> PieceWriter::close() {
  // Captures by reference only: see base/blocking.h on temporaries in co_await.
  co_return co_await base::run_blocking(shared_->pool, [this]() -> std::expected<void, std::string> {
    std::FILE* file = shared_->file.release();
    if (file != nullptr && std::fclose(file) != 0) return std::unexpected(platform::os_error_text(errno));
    return {};
  });
}

std::string PieceWriter::digest_hex() {
  return shared_->hash ? shared_->hash->finish_hex() : std::string();
}

bool PieceWriter::failed() const {
  return shared_->error.has_value();
}

// ---- PieceReader ----

struct PieceReader::Shared {
  Shared(asio::any_io_executor connection, asio::thread_pool& pool, platform::FilePtr file,
         std::uint64_t resume, std::uint64_t size, bool hashing)
      : connection(connection),
        signal(connection),
        scheduled(resume),
        size(size),
        read_strand(asio::make_strand(pool.get_executor())),
        hash_strand(asio::make_strand(pool.get_executor())),
        file(std::move(file)) {
    if (hashing) hash.emplace();
  }

  using Result = std::expected<Piece, std::string>;

  // On the connection's executor: starts reads while pieces are free and bytes are left. A piece read is
  // handed to the connection at once and hashed meanwhile on a strand of its own, so reading the next
  // piece overlaps hashing this one; it is free again once it has been sent and hashed.
  void schedule(const std::shared_ptr<Shared>& owner) {
    while (ready_to_read && !stopped && scheduled < size && (!free.empty() || made < kPiecesPerConnection)) {
      Piece piece;
      if (!free.empty()) {
        piece = std::move(free.back());
        free.pop_back();
      } else {
        ++made;
        piece = new_piece();
      }
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBytes, size - scheduled));
      scheduled += want;
      ++running;
      // An init-capture, so that the copy is not const and can be moved on.
      asio::post(read_strand, [self = owner, piece = std::move(piece), want]() mutable {
        Result result;
        const std::size_t n = std::fread(piece.bytes.get(), 1, want, self->file.get());
        if (n < want && std::ferror(self->file.get())) {
          result = std::unexpected(platform::os_error_text(errno));
        } else {
          piece.size = n;
          result = piece;
        }
        const bool hashed = result && n > 0 && self->hash;
        // Posted before the hash job starts, so the connection counts the hash before it can end.
        const auto connection = self->connection;
        std::shared_ptr<Shared> done;
        if (hashed) {
          done = self;  // the hash job below takes `self`
        } else {
          done = std::move(self);
        }
        asio::post(connection, [self = std::move(done), result = std::move(result), hashed]() mutable {
          --self->running;
          if (!result || result->size == 0) self->stopped = true;
          if (result) {
            self->holders[result->bytes.get()] = hashed ? 2 : 1;
            if (hashed) ++self->running;
          }
          self->ready.push_back(std::move(result));
          self->signal.notify();
        });
        if (hashed) {
          auto& hash_strand = self->hash_strand;
          asio::post(hash_strand, [self = std::move(self), piece = std::move(piece)]() mutable {
            self->hash->update(as_octets(piece.data()));
            const auto connection = self->connection;
            asio::post(connection, [self = std::move(self), piece = std::move(piece)]() mutable {
              --self->running;
              self->release(self, std::move(piece));
            });
          });
        }
      });
    }
  }

  // On the connection's executor: one holder of the piece (the sender or the hash) is done with it.
  void release(const std::shared_ptr<Shared>& self, Piece piece) {
    auto it = holders.find(piece.bytes.get());
    if (it != holders.end() && --it->second > 0) {
      signal.notify();
      return;
    }
    if (it != holders.end()) holders.erase(it);
    piece.size = 0;
    free.push_back(std::move(piece));
    schedule(self);
    signal.notify();
  }

  // Connection side.
  asio::any_io_executor connection;
  Signal signal;
  std::vector<Piece> free;
  std::deque<Result> ready;
  std::unordered_map<const std::byte*, int> holders;  // pieces handed out: how many still use each
  std::size_t made = 0;
  std::size_t running = 0;  // reads and hashes on the pool
  std::uint64_t scheduled;
  std::uint64_t size;
  bool ready_to_read = false;  // the prefix is behind us
  bool stopped = false;        // a read failed or found the end: read no further

  // Pool side, one job at a time on each strand.
  PoolStrand read_strand;
  PoolStrand hash_strand;
  platform::FilePtr file;
  std::optional<base::Sha256> hash;  // the prefix and the hash strand, in turn
};

PieceReader::PieceReader(asio::any_io_executor connection, asio::thread_pool& pool, platform::FilePtr file,
                         std::uint64_t resume, std::uint64_t size, bool hashing)
    : shared_(std::make_shared<Shared>(std::move(connection), pool, std::move(file), resume, size, hashing)) {
  auto& s = *shared_;
  ++s.made;
  ++s.running;
  asio::post(s.read_strand, [self = shared_, piece = new_piece(), resume]() mutable {
    std::optional<std::string> failure;
    if (self->hash) {
      std::uint64_t left = resume;
      while (left > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBytes, left));
        const std::size_t n = std::fread(piece.bytes.get(), 1, want, self->file.get());
        if (n == 0) {
          failure = std::ferror(self->file.get()) ? platform::os_error_text(errno)
                                                  : std::string(kSourceShortenedOnResume);
          break;
        }
        self->hash->update(as_octets(std::span<const std::byte>(piece.bytes.get(), n)));
        left -= n;
      }
    } else if (resume > 0) {
      if (auto moved = platform::seek_to(self->file.get(), resume); !moved)
        failure = std::move(moved.error());
    }
    const auto connection = self->connection;
    asio::post(connection,
               [self = std::move(self), piece = std::move(piece), failure = std::move(failure)]() mutable {
                 --self->running;
                 self->free.push_back(std::move(piece));
                 if (failure) {
                   self->stopped = true;
                   self->ready.push_back(std::unexpected(std::move(*failure)));
                 } else {
                   self->ready_to_read = true;
                   self->schedule(self);
                 }
                 self->signal.notify();
               });
  });
}

PieceReader::~PieceReader() = default;

asio::awaitable<std::expected<Piece, std::string>> PieceReader::next() {
  auto& s = *shared_;
  while (s.ready.empty()) {
    if (s.running == 0 && (s.stopped || (s.ready_to_read && s.scheduled >= s.size))) co_return Piece{};
    co_await s.signal.wait();
  }
  auto result = std::move(s.ready.front());
  s.ready.pop_front();
  co_return result;
}

void PieceReader::give_back(Piece piece) {
  shared_->release(shared_, std::move(piece));
}

asio::awaitable<void> PieceReader::drain() {
  while (shared_->running > 0) co_await shared_->signal.wait();
}

std::string PieceReader::digest_hex() {
  return shared_->hash ? shared_->hash->finish_hex() : std::string();
}

}  // namespace hv::transfer
