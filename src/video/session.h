#pragma once

// One accepted video session: its start, what each packet turns into (events to the main window, the
// caches a late viewer starts from) and its end. A session that a newer one has superseded never writes
// the state: every write checks, under the state's write lock, that it is still the newest.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "protocol/handshake.h"
#include "state/app_state.h"
#include "video/packet.h"
#include "video/sessions.h"

namespace hv::video {

class VideoSession {
 public:
  // The payload buffer's first capacity.
  static constexpr std::size_t kFirstPayloadCapacity = 65'536;

  VideoSession(state::AppState state, VideoSessions& sessions, const protocol::VideoHandshake& handshake);
  ~VideoSession();
  VideoSession(const VideoSession&) = delete;
  VideoSession& operator=(const VideoSession&) = delete;

  // Takes the session's number (the older session's stop fires), logs the connection, marks mirroring on
  // with empty caches, keeps the shell handle for the session's life and announces the state.
  void start(StopSender stop);

  // After the packet loop: the newest session marks mirroring off, empties the caches, announces the
  // state and, when the loop failed, asks the target phone to stop mirroring. A superseded session does
  // nothing.
  void end(const std::expected<void, std::string>& loop_result);

  std::uint64_t number() const { return number_; }
  bool jpeg_codec() const { return jpeg_codec_; }

  // The connection's one payload buffer, resized to each payload's length.
  std::vector<unsigned char>& payload_buffer() { return payload_; }

  // One audio block, picture or H.264 chunk whose payload is in the payload buffer.
  void on_packet(PacketKind kind, const VideoPacketHeader& header);

 private:
  void emit(std::string_view event);
  void cache(const VideoPacketHeader& header, std::string_view base64);

  state::AppState state_;
  VideoSessions& sessions_;
  std::string codec_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  bool jpeg_codec_ = false;
  std::uint64_t number_ = 0;
  std::shared_ptr<state::Shell> shell_;  // none: the session emits nothing
  std::vector<unsigned char> payload_;
  std::size_t counted_capacity_ = 0;  // the payload buffer's capacity as the memory account has it
  std::string event_;                 // the event's JSON text, reused
};

}  // namespace hv::video
