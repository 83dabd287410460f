#include "records/json/mirror_json.h"

namespace hv::records {

void write_mirror_jpeg_frame_json(json::Writer& w, const MirrorJpegFrame& f) {
  w.begin_object();
  w.member("width", f.width);
  w.member("height", f.height);
  w.member("base64Jpeg", f.base64_jpeg);
  w.end_object();
}

void write_mirror_video_chunk_json(json::Writer& w, const MirrorVideoChunk& c) {
  w.begin_object();
  w.member("codec", c.codec);
  w.member("width", c.width);
  w.member("height", c.height);
  w.member("timestampUs", c.timestamp_us);
  w.member("isKeyframe", c.is_keyframe);
  w.member("isConfig", c.is_config);
  w.member("base64Data", c.base64_data);
  w.end_object();
}

void write_mirror_audio_chunk_json(json::Writer& w, const MirrorAudioChunk& c) {
  w.begin_object();
  w.member("sampleRate", c.sample_rate);
  w.member("channels", c.channels);
  w.member("timestampUs", c.timestamp_us);
  w.member("base64Pcm", c.base64_pcm);
  w.end_object();
}

void write_hydrate_result_json(json::Writer& w, const MirrorHydration& h) {
  w.begin_object();
  w.member("config", h.config);
  w.member("keyframe", h.keyframe);
  w.end_object();
}

}  // namespace hv::records
