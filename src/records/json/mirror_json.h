/*
 * Declares one writer per mirror payload. The write_value overloads let the JSON layer write these
 * records wherever they appear as values, including the optional chunks nested in MirrorHydration.
 */
#pragma once

#include "json/writer.h"
#include "records/mirror.h"

namespace hv::records {

// Frames and chunks have no optional members, so each of their keys is written with a value, never
// null.
void write_mirror_jpeg_frame_json(json::Writer& w, const MirrorJpegFrame& frame);
void write_mirror_video_chunk_json(json::Writer& w, const MirrorVideoChunk& chunk);
void write_mirror_audio_chunk_json(json::Writer& w, const MirrorAudioChunk& chunk);
// An absent cached chunk is written as null under "config" or "keyframe".
void write_hydrate_result_json(json::Writer& w, const MirrorHydration& hydration);

inline void write_value(json::Writer& w, const MirrorJpegFrame& f) {
  write_mirror_jpeg_frame_json(w, f);
}
inline void write_value(json::Writer& w, const MirrorVideoChunk& c) {
  write_mirror_video_chunk_json(w, c);
}
inline void write_value(json::Writer& w, const MirrorAudioChunk& c) {
  write_mirror_audio_chunk_json(w, c);
}
inline void write_value(json::Writer& w, const MirrorHydration& h) {
  write_hydrate_result_json(w, h);
}

}  // namespace hv::records
