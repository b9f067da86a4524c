// The catalogue's codec numbers are those of an old libavcodec; this maps
// each to the codec of the libavcodec the decoder is built against.
#ifndef QIRO_FFMPEG_FFMPEGCODECIDS_H
#define QIRO_FFMPEG_FFMPEGCODECIDS_H

extern "C" {
#include <libavcodec/codec.h>
#include <libavcodec/codec_id.h>
}

#include <cstdint>

namespace android {

// AV_CODEC_ID_NONE when the number is unknown or the library no longer has
// that codec.
AVCodecID currentCodecId(int32_t codecId);

// The libavcodec decoder for `id`: its own, or for a codec whose decoder
// another one has absorbed (lossless JPEG, now read by the MJPEG decoder),
// that one. Null when there is none.
const AVCodec *findDecoder(AVCodecID id);

}  // namespace android

#endif
