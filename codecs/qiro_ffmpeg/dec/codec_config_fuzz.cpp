// Fuzz target: the decoder wrapper opened with fuzzed codec configuration
// (the AVC configuration record, the WMV3 and VC-1 sequence headers, the
// audio codecs' records), then one fuzzed packet decoded and the codec
// drained, as a component does with a stream's first buffers.
//
// Input: the codec (an index into the table below), the stream properties a
// component passes on (picture size, channels, rate, block alignment, bits
// per sample), the configuration bytes, then the packet. Checks that the
// wrapper writes no more than the output buffers hold and reports sizes
// that fit them.
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "CodecCatalogue.h"
#include "FfmpegDecoder.h"
#include "qiro/fuzz/fuzz_input.h"

namespace {

using qiro::fuzz::FuzzInput;

// The codecs whose configuration the wrapper or the codec parses; the video
// ones first.
constexpr const char *kCodecs[] = {
    "OMX.qiro.video.decoder.h264",  "OMX.qiro.video.decoder.wmv3",     "OMX.qiro.video.decoder.vc1",
    "OMX.qiro.video.decoder.mpeg4", "OMX.qiro.video.decoder.h263",     "OMX.qiro.video.decoder.mpeg2video",
    "OMX.qiro.video.decoder.wmv2",  "OMX.qiro.video.decoder.mjpeg",    "OMX.qiro.audio.decoder.aac",
    "OMX.qiro.audio.decoder.mp3",   "OMX.qiro.audio.decoder.amr-nb",   "OMX.qiro.audio.decoder.wmav2",
    "OMX.qiro.audio.decoder.vorbis", "OMX.qiro.audio.decoder.flac",    "OMX.qiro.audio.decoder.alac",
    "OMX.qiro.audio.decoder.adpcm-ms", "OMX.qiro.audio.decoder.pcm-s16le", "OMX.qiro.audio.decoder.ra-144",
};
constexpr size_t kVideoCodecs = 8;
constexpr uint32_t kMaxPictureSide = 720;
// Larger pictures than the caller's buffer come out on a second call with a
// buffer of their size, up to this.
constexpr int kMaxPictureBytes = 4096 * 2304 * 3 / 2;

class FuzzedDecoder : public android::FfmpegDecoder {
 public:
  explicit FuzzedDecoder(const char *name) : FfmpegDecoder(name) {}
  int width = 0, height = 0, channels = 0, sampleRate = 0, blockAlign = 0;
  using FfmpegDecoder::setBitsPerSample;
  void initDecodeParam() override {
    mCodecContext->width = width;
    mCodecContext->height = height;
    if (channels > 0) {
      setCodecChannels(channels);
      requestChannels(channels < 2 ? channels : 2);
    }
    mCodecContext->sample_rate = sampleRate;
    mCodecContext->block_align = blockAlign;
  }
};

void DecodeVideo(FuzzedDecoder &d, std::vector<uint8_t> &packet, bool drain) {
  int width = d.width, height = d.height;
  std::vector<unsigned char> out(static_cast<size_t>(android::FfmpegDecoder::pictureSize(width, height)));
  int outSize = -1;
  int rc = d.decodeVideoFrame(packet.empty() ? nullptr : packet.data(), static_cast<int>(packet.size()),
                              out.data(), static_cast<int>(out.size()), &outSize, &width, &height);
  if (rc > static_cast<int>(packet.size())) std::abort();
  if (d.hasPendingOutput()) {
    const int need = android::FfmpegDecoder::pictureSize(width, height);
    if (need <= 0 || need > kMaxPictureBytes) return;
    out.assign(static_cast<size_t>(need), 0);
    outSize = -1;
    rc = d.decodeVideoFrame(nullptr, 0, out.data(), need, &outSize, &width, &height);
    if (rc == 0 && outSize > need) std::abort();
  }
  for (int i = 0; drain && i < 4; ++i) {
    outSize = 0;
    const int capacity = static_cast<int>(out.size());
    if (!d.drainVideoFrame(out.data(), capacity, &outSize, &width, &height)) break;
    if (outSize > capacity) std::abort();
  }
}

void DecodeAudio(FuzzedDecoder &d, std::vector<uint8_t> &packet, bool drain, int capacity) {
  std::vector<unsigned char> out(static_cast<size_t>(capacity));
  unsigned char *data = packet.empty() ? nullptr : packet.data();
  int left = static_cast<int>(packet.size());
  // A frame larger than the buffer comes out over several calls.
  for (int i = 0; i < 8; ++i) {
    int outSize = 0;
    const int used = d.decodeAudioFrame(data, left, out.data(), capacity, &outSize);
    if (used < 0 || used > left || outSize < 0 || outSize > capacity) std::abort();
    if (data != nullptr) data += used;
    left -= used;
    if (left == 0 && !d.hasPendingOutput()) break;
  }
  for (int i = 0; drain && i < 4; ++i) {
    int outSize = 0;
    if (!d.drainAudioFrame(out.data(), capacity, &outSize)) break;
    if (outSize < 0 || outSize > capacity) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  av_log_set_level(AV_LOG_QUIET);
  android::initCodecCatalogue();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  const uint32_t codec = in.Range(0, std::size(kCodecs) - 1);
  const uint8_t flags = in.U8();
  FuzzedDecoder d(kCodecs[codec]);
  d.width = static_cast<int>(in.Range(0, kMaxPictureSide));
  d.height = static_cast<int>(in.Range(0, kMaxPictureSide));
  d.channels = static_cast<int>(in.Range(0, 8));
  d.sampleRate = static_cast<int>(in.Range(0, 96000));
  d.blockAlign = static_cast<int>(in.Range(0, 8192));
  d.setBitsPerSample(static_cast<int>(in.Range(0, 32)));
  std::vector<uint8_t> config = in.Bytes(in.Range(0, 4096));
  std::vector<uint8_t> packet = in.Rest();

  // A component passes no configuration at all when the stream has none.
  if (d.initDecoder(config.empty() ? nullptr : config.data(), static_cast<int>(config.size())) != 0)
    return 0;
  const bool drain = (flags & 2) != 0;
  if (codec < kVideoCodecs) {
    DecodeVideo(d, packet, drain);
  } else {
    // The component's buffer, or a small one that takes a frame in parts.
    DecodeAudio(d, packet, drain, (flags & 4) ? 4096 : android::FfmpegDecoder::kAudioOutputBufferSize);
  }
  return 0;
}
