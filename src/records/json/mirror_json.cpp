/*
 * Writes the screen-mirroring payloads: JPEG frames, video chunks, audio chunks, and the hydration
 * result a late viewer needs to start decoding. Each payload has a write-only field table that
 * json::write_record walks, so the keys come out in table order. Nothing here reads these records
 * back; changing a key name or its order changes what the front end must parse.
 */
#include "records/json/mirror_json.h"

#include "json/record.h"

namespace hv::records {
namespace {

using json::written_field;

// Written only: each payload's keys in the order the front end reads them.
constexpr json::Field<MirrorJpegFrame> kMirrorJpegFrameFields[] = {
    written_field<&MirrorJpegFrame::width>("width"),
    written_field<&MirrorJpegFrame::height>("height"),
    written_field<&MirrorJpegFrame::base64_jpeg>("base64Jpeg"),
};
constexpr json::Record<MirrorJpegFrame> kMirrorJpegFrame{"struct MirrorJpegFrame", kMirrorJpegFrameFields};

// The encoded media is already base64 text in base64_data, so it is written as a plain string
// member with no conversion here.
constexpr json::Field<MirrorVideoChunk> kMirrorVideoChunkFields[] = {
    written_field<&MirrorVideoChunk::codec>("codec"),
    written_field<&MirrorVideoChunk::width>("width"),
    written_field<&MirrorVideoChunk::height>("height"),
    written_field<&MirrorVideoChunk::timestamp_us>("timestampUs"),
    written_field<&MirrorVideoChunk::is_keyframe>("isKeyframe"),
    written_field<&MirrorVideoChunk::is_config>("isConfig"),
    written_field<&MirrorVideoChunk::base64_data>("base64Data"),
};
constexpr json::Record<MirrorVideoChunk> kMirrorVideoChunk{"struct MirrorVideoChunk",
                                                           kMirrorVideoChunkFields};

constexpr json::Field<MirrorAudioChunk> kMirrorAudioChunkFields[] = {
    written_field<&MirrorAudioChunk::sample_rate>("sampleRate"),
    written_field<&MirrorAudioChunk::channels>("channels"),
    written_field<&MirrorAudioChunk::timestamp_us>("timestampUs"),
    written_field<&MirrorAudioChunk::base64_pcm>("base64Pcm"),
};
constexpr json::Record<MirrorAudioChunk> kMirrorAudioChunk{"struct MirrorAudioChunk",
                                                           kMirrorAudioChunkFields};

// config and keyframe are optional MirrorVideoChunk values. A present one is written as a nested
// chunk object through the MirrorVideoChunk write_value overload, and an absent one as null.
constexpr json::Field<MirrorHydration> kMirrorHydrationFields[] = {
    written_field<&MirrorHydration::config>("config"),
    written_field<&MirrorHydration::keyframe>("keyframe"),
};
constexpr json::Record<MirrorHydration> kMirrorHydration{"struct MirrorHydration", kMirrorHydrationFields};

}  // namespace

void write_mirror_jpeg_frame_json(json::Writer& w, const MirrorJpegFrame& f) {
  json::write_record(w, kMirrorJpegFrame, f);
}

void write_mirror_video_chunk_json(json::Writer& w, const MirrorVideoChunk& c) {
  json::write_record(w, kMirrorVideoChunk, c);
}

void write_mirror_audio_chunk_json(json::Writer& w, const MirrorAudioChunk& c) {
  json::write_record(w, kMirrorAudioChunk, c);
}

// This is the only writer whose name does not follow its record's name; it still serves
// MirrorHydration through kMirrorHydration.
void write_hydrate_result_json(json::Writer& w, const MirrorHydration& h) {
  json::write_record(w, kMirrorHydration, h);
}

}  // namespace hv::records
