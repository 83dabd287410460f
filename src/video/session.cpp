/*
 * Runs one video session's life against the shared state. start claims the newest number and marks
 * mirroring on. on_packet turns each payload into a JSON event for the main window and caches
 * H.264 key and config chunks. end clears the mark only when no newer session has taken over. The
 * memory account tracks the session count and the payload buffer's capacity, which on_packet
 * resyncs when it changes and the destructor gives back.
 */
#include "video/session.h"

#include "base/memory_account.h"
#include "base/peer_text.h"
#include "records/mirror.h"
#include "state/mirror_state.h"
#include "state/routing.h"
#include "video/event_text.h"
#include "video/logger.h"

namespace hv::video {

namespace {

// The phone's codec text as a log line shows it: at most 64 bytes, escaped.
std::string loggable_codec(std::string_view codec) {
  // substr stops at the string's end, so a codec name shorter than 64 bytes passes whole.
  return base::log_text(codec.substr(0, 64));
}

}  // namespace

VideoSession::VideoSession(state::AppState state, VideoSessions& sessions,
                           const protocol::VideoHandshake& handshake)
    : state_(std::move(state)),
      sessions_(sessions),
      codec_(handshake.codec),
      width_(handshake.width),
      height_(handshake.height),
      jpeg_codec_(is_jpeg_codec(handshake.codec)) {
  ++base::memory_account().video_sessions;
}

VideoSession::~VideoSession() {
  --base::memory_account().video_sessions;
  // Gives back whatever capacity on_packet last counted, so this session leaves no buffer bytes in
  // the account.
  base::memory_account().video_buffer_bytes -= static_cast<std::int64_t>(counted_capacity_);
}

void VideoSession::start(StopSender stop) {
  number_ = sessions_.begin(std::move(stop));
  logger()->info("Dedicated Video Channel connected (session={}, codec={}, {}x{})", number_,
                 loggable_codec(codec_), width_, height_);
  state::SessionMirror mirror =
      state::set_session_mirror(state_, true, [this] { return sessions_.is_newest(number_); });
  shell_ = std::move(mirror.shell);
  if (mirror.newest) state::emit_state_updated(state_);
  payload_.reserve(kFirstPayloadCapacity);
}

void VideoSession::end(const std::expected<void, std::string>& loop_result) {
  sessions_.forget(number_);
  const bool newest =
      state::set_session_mirror(state_, false, [this] { return sessions_.is_newest(number_); }).newest;
  // A superseded session stops here and leaves the state, the events and the phone to the newer
  // one.
  if (!newest) return;
  state::emit_state_updated(state_);
  // Only a failed loop asks the phone to stop, while a loop ended by the stop signal returns
  // success and sends nothing. The send's result is ignored.
  if (!loop_result) (void)state::send_to_target_phone(state_, protocol::MirrorControl{"stop", false});
}

void VideoSession::on_packet(PacketKind kind, const VideoPacketHeader& header) {
  // Capacity grows when the loop resizes the buffer past it, so the difference is added to bring
  // the account into line. Example: with 65,536 counted and a capacity of 131,072, the account
  // gains 65,536.
  if (payload_.capacity() != counted_capacity_) {
    base::memory_account().video_buffer_bytes +=
        static_cast<std::int64_t>(payload_.capacity()) - static_cast<std::int64_t>(counted_capacity_);
    counted_capacity_ = payload_.capacity();
  }
  std::span<unsigned char> payload(payload_);
  switch (kind) {
    case PacketKind::audio:
      if (!shell_) return;
      payload = payload.first(keep_first_two_channels(payload, header.b));
      write_audio_event(event_, header, payload);
      emit(kAudioChunkEvent);
      return;
    case PacketKind::jpeg:
      if (!shell_) return;
      write_jpeg_event(event_, header, payload);
      emit(kJpegFrameEvent);
      return;
    case PacketKind::h264: {
      // Config and key-frame chunks are cached even with no shell, so a late viewer can start from
      // them.
      const bool cached = header.flags & (kFlagConfig | kFlagKeyframe);
      if (!shell_ && !cached) return;
      const std::string_view base64 = write_video_chunk_event(event_, header, payload);
      if (cached) cache(header, base64);
      if (shell_) emit(kVideoChunkEvent);
      return;
    }
    case PacketKind::keepalive:
      return;
  }
}

void VideoSession::emit(std::string_view event) {
  shell_->emit_to(state::kMainWindow, event, event_);
}

void VideoSession::cache(const VideoPacketHeader& header, std::string_view base64) {
  // The copy is made before the lock is taken.
  records::MirrorVideoChunk chunk{"h264",
                                  header.a,
                                  header.b,
                                  header.timestamp_us,
                                  (header.flags & kFlagKeyframe) != 0,
                                  (header.flags & kFlagConfig) != 0,
                                  std::string(base64)};
  // The test hook, when set, runs after the copy and before the state lock is taken.
  if (sessions_.before_cache_write) sessions_.before_cache_write(number_);
  state::cache_mirror_chunk(state_, std::move(chunk), [this] { return sessions_.is_newest(number_); });
}

}  // namespace hv::video
