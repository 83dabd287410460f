#include "transfer/piece_pipeline.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/blocking.h"
#include "base/sha256.h"
#include "transfer/file_hash.h"

namespace hv::transfer {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kSourceShortenedOnResume = "Tệp nguồn bị rút ngắn khi tiếp tục gửi";

// A watched file's pieces begin where the offered hash keeps a mark.
static_assert(kPieceBytes == kHashMarkBytes);

Piece new_piece(PiecePool& pieces) {
  return Piece{pieces.take(), 0};
}

std::span<const std::uint8_t> as_octets(std::span<const std::byte> bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

void prefetch(const std::byte* at) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(at);
#else
  (void)at;
#endif
}

// Feeds a piece to the hash. The piece was filled on another thread, usually a while ago, so its bytes
// have left that core's cache, and the hash, which reads them in order, would wait on each line in turn.
// Asking for the lines a few steps ahead of the hash hides most of that (measured best at 4 KiB steps
// asked 16 KiB ahead: further ahead, lines asked for early are pushed out again before use).
void hash_piece(base::Sha256& hash, std::span<const std::byte> bytes) {
  constexpr std::size_t kStep = 4'096;
  constexpr std::size_t kAhead = 16'384;
  constexpr std::size_t kCacheLine = 64;
  for (std::size_t at = 0; at < bytes.size(); at += kStep) {
    const std::size_t ahead = std::min(bytes.size(), at + kAhead);
    const std::size_t ahead_end = std::min(bytes.size(), ahead + kStep);
    for (std::size_t line = ahead; line < ahead_end; line += kCacheLine) prefetch(bytes.data() + line);
    hash.update(as_octets(bytes.subspan(at, std::min(kStep, bytes.size() - at))));
  }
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

// Jobs of one kind (a file's writes, its reads, its hash) run one at a time on the pool, in the order they
// were given. One worker takes the queued jobs one after another: a trip through the pool's queue for each
// piece would leave the hash idle for a good part of the time it could be working. After kJobsPerTurn jobs
// in a row it queues itself behind the pool's other work, so a fast transfer does not hold a thread.
//
// A stage holds nothing of the connection: each job carries the shared part and hands it on to the
// completion it posts, so once the last completion is posted the worker touches only the stage itself.
class Stage : public std::enable_shared_from_this<Stage> {
 public:
  using Job = std::function<void()>;

  explicit Stage(asio::thread_pool& pool) : pool_(pool) {}

  void push(Job job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
      if (running_) return;
      running_ = true;
    }
    start();
  }

 private:
  static constexpr int kJobsPerTurn = 16;

  void start() {
    asio::post(pool_, [self = shared_from_this()] { self->run(); });
  }

  void run() {
    for (int done = 0;; ++done) {
      Job job;
      {
        std::lock_guard lock(mutex_);
        if (jobs_.empty()) {
          running_ = false;
          return;
        }
        if (done == kJobsPerTurn) {
          start();
          return;
        }
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  asio::thread_pool& pool_;
  std::mutex mutex_;
  std::deque<Job> jobs_;
  bool running_ = false;
};

}  // namespace

// ---- PieceWriter ----

struct PieceWriter::Shared {
  Shared(asio::any_io_executor connection, asio::thread_pool& pool, PiecePool& pieces, platform::FilePtr file,
         bool hashing, std::shared_ptr<UploadClaim> claim, const platform::Files& files)
      : connection(connection),
        pieces(pieces),
        signal(connection),
        pool(pool),
        writes(std::make_shared<Stage>(pool)),
        hashes(std::make_shared<Stage>(pool)),
        file(std::move(file)),
        files(files),
        claim(std::move(claim)) {
    if (hashing) hash.emplace();
  }

  // One piece on its way: written and, when hashing, hashed; free again once both are done.
  struct Job {
    Piece piece;
    int parts_left = 0;
  };

  // On the connection's executor.
  void part_done(const std::shared_ptr<Job>& job, std::optional<std::error_code> failure) {
    if (failure && !error) error = failure;
    if (--job->parts_left > 0) return;
    job->piece.size = 0;
    free.push_back(std::move(job->piece));
    --in_flight;
    signal.notify();
  }

  // Connection side: only its executor touches these.
  asio::any_io_executor connection;
  PiecePool& pieces;
  Signal signal;
  std::vector<Piece> free;
  std::size_t made = 0;
  std::size_t in_flight = 0;
  std::optional<std::error_code> error;

  // Pool side: each stage touches its own part, one job at a time.
  asio::thread_pool& pool;
  std::shared_ptr<Stage> writes;
  std::shared_ptr<Stage> hashes;
  platform::FilePtr file;            // writes, then close() after drain
  bool write_failed = false;         // writes
  const platform::Files& files;      // writes
  std::optional<base::Sha256> hash;  // hashes, then digest_hex() after drain
  // Released with the last reference, after every job has let go: the partial is never left to another
  // upload while bytes of this one are still on their way to it.
  std::shared_ptr<UploadClaim> claim;
};

PieceWriter::PieceWriter(asio::any_io_executor connection, asio::thread_pool& pool, PiecePool& pieces,
                         platform::FilePtr file, bool hashing, std::shared_ptr<UploadClaim> claim,
                         const platform::Files& files)
    : shared_(std::make_shared<Shared>(std::move(connection), pool, pieces, std::move(file), hashing,
                                       std::move(claim), files)) {}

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
  co_return new_piece(s.pieces);
}

void PieceWriter::hand_off(Piece piece) {
  auto& s = *shared_;
  if (piece.size == 0) {
    s.free.push_back(std::move(piece));
    return;
  }
  auto job = std::make_shared<Shared::Job>(Shared::Job{std::move(piece), s.hash ? 2 : 1});
  ++s.in_flight;
  s.writes->push([shared = shared_, job]() mutable {
    std::optional<std::error_code> failure;
    if (!shared->write_failed) {
      if (auto written = shared->files.write(shared->file.get(), job->piece.data()); !written)
        failure = written.error();
      shared->write_failed = failure.has_value();
    }
    const auto connection = shared->connection;
    asio::post(connection,
               [shared = std::move(shared), job, failure]() mutable { shared->part_done(job, failure); });
  });
  if (s.hash) {
    s.hashes->push([shared = shared_, job]() mutable {
      hash_piece(*shared->hash, job->piece.data());
      const auto connection = shared->connection;
      asio::post(connection, [shared = std::move(shared), job] { shared->part_done(job, std::nullopt); });
    });
  }
}

asio::awaitable<std::expected<void, std::error_code>> PieceWriter::drain() {
  auto& s = *shared_;
  while (s.in_flight > 0) co_await s.signal.wait();
  if (s.error) co_return std::unexpected(*s.error);
  co_return std::expected<void, std::error_code>{};
}

asio::awaitable<PieceWriter::Closed> PieceWriter::close(bool durable) {
  // Captures by reference only: see base/blocking.h on temporaries in co_await.
  co_return co_await base::run_blocking(shared_->pool, [this, &durable]() -> Closed {
    Closed closed;
    platform::FilePtr file = std::move(shared_->file);
    if (!file) return closed;
    const platform::Files& files = shared_->files;
    if (durable) {
      if (auto synced = files.sync(file.get()); !synced) closed.error = synced.error();
    }
    if (auto stamp = files.stamp(file.get())) {
      closed.length = stamp->size;
    } else if (!closed.error) {
      closed.error = stamp.error();
    }
    if (std::fclose(file.release()) != 0 && !closed.error) closed.error = platform::os_error(errno);
    return closed;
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
  Shared(asio::any_io_executor connection, asio::thread_pool& pool, PiecePool& pieces, platform::FilePtr file,
         std::uint64_t resume, std::uint64_t size, const platform::Files& files,
         std::optional<WatchedFile> watched)
      : connection(connection),
        pieces(pieces),
        signal(connection),
        scheduled(resume),
        size(size),
        reads(std::make_shared<Stage>(pool)),
        hashes(std::make_shared<Stage>(pool)),
        file(std::move(file)),
        files(files),
        watched(std::move(watched)) {
    if (!this->watched) hash.emplace();
  }

  using Result = std::expected<Piece, std::string>;

  // On the connection's executor: starts reads while pieces are free and bytes are left. A piece read is
  // handed to the connection at once and hashed meanwhile in a stage of its own, so reading the next
  // piece overlaps hashing this one; it is free again once it has been sent and hashed.
  void schedule(const std::shared_ptr<Shared>& owner) {
    while (ready_to_read && !stopped && scheduled < size && (!free.empty() || made < kPiecesPerConnection)) {
      Piece piece;
      if (!free.empty()) {
        piece = std::move(free.back());
        free.pop_back();
      } else {
        ++made;
        piece = new_piece(pieces);
      }
      const std::size_t want = static_cast<std::size_t>(
          std::min<std::uint64_t>(kPieceBytes - scheduled % kPieceBytes, size - scheduled));
      const std::uint64_t offset = scheduled;
      scheduled += want;
      ++running;
      // An init-capture, so that the copy is not const and can be moved on.
      reads->push([self = owner, piece = std::move(piece), want, offset]() mutable {
        Result result;
        const std::size_t n = std::fread(piece.bytes.get(), 1, want, self->file.get());
        if (n < want && std::ferror(self->file.get())) {
          result = std::unexpected(platform::os_error_text(errno));
        } else if (auto failure = self->watch(offset, offset + n)) {
          result = std::unexpected(std::move(*failure));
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
          auto& hashes = *self->hashes;
          hashes.push([self = std::move(self), piece = std::move(piece)]() mutable {
            hash_piece(*self->hash, piece.data());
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

  // On the reads stage, after the piece from `start` to `end` was read: once a watched file's stamp has
  // moved, the offered hash goes on from the mark where the piece begins (for a resume's first piece, the
  // mark before it, with the bytes between read again), and this piece and those after it are hashed as
  // they are read. Without such a mark nothing is hashed. The file is left at `end`. Gives a failure to
  // read or to move in it.
  std::optional<std::string> watch(std::uint64_t start, std::uint64_t end) {
    if (!watched || changed) return std::nullopt;
    if (auto now = files.stamp(file.get()); now && *now == watched->stamp) return std::nullopt;
    changed = true;
    const std::uint64_t mark = start - start % kHashMarkBytes;
    hash = hash_state_at(watched->marks.get(), mark);
    if (!hash || mark == start) return std::nullopt;
    if (auto moved = files.seek_to(file.get(), mark); !moved) return moved.error().message();
    std::vector<std::byte> bytes(kPieceBytes);
    for (std::uint64_t left = start - mark; left > 0;) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), left));
      const std::size_t n = std::fread(bytes.data(), 1, want, file.get());
      if (n == 0 && std::ferror(file.get())) return platform::os_error_text(errno);
      if (n == 0) break;  // cut short meanwhile: the hash tells
      hash->update(as_octets(std::span<const std::byte>(bytes.data(), n)));
      left -= n;
    }
    if (auto moved = files.seek_to(file.get(), end); !moved) return moved.error().message();
    return std::nullopt;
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
  PiecePool& pieces;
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

  // Pool side, one job at a time in each stage.
  std::shared_ptr<Stage> reads;
  std::shared_ptr<Stage> hashes;
  platform::FilePtr file;
  const platform::Files& files;
  std::optional<base::Sha256> hash;    // the prefix (among the reads), then the hashes
  std::optional<WatchedFile> watched;  // what the reads compare the stamp with
  bool changed = false;                // the reads found another stamp
};

PieceReader::PieceReader(asio::any_io_executor connection, asio::thread_pool& pool, PiecePool& pieces,
                         platform::FilePtr file, std::uint64_t resume, std::uint64_t size,
                         const platform::Files& files, std::optional<WatchedFile> watched)
    : shared_(std::make_shared<Shared>(std::move(connection), pool, pieces, std::move(file), resume, size,
                                       files, std::move(watched))) {
  auto& s = *shared_;
  ++s.made;
  ++s.running;
  s.reads->push([self = shared_, piece = new_piece(pieces), resume]() mutable {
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
      if (auto moved = self->files.seek_to(self->file.get(), resume); !moved)
        failure = moved.error().message();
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

asio::awaitable<std::expected<void, std::string>> PieceReader::drain() {
  auto& s = *shared_;
  while (s.running > 0) co_await s.signal.wait();
  for (auto& result : s.ready)
    if (!result) co_return std::unexpected(std::move(result.error()));
  co_return std::expected<void, std::string>{};
}

std::string PieceReader::digest_hex() {
  return shared_->hash ? shared_->hash->finish_hex() : std::string();
}

bool PieceReader::saw_change() const {
  return shared_->changed;
}

}  // namespace hv::transfer
