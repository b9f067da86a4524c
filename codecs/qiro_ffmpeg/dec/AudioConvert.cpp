// Sample-format conversion on libswresample.
#include "AudioConvert.h"

#define LOG_TAG "AudioConvert"
#include <log/log.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <cstring>

namespace {
constexpr size_t kInitialBufferSize = 192000;
}

AudioConvert::AudioConvert(AVSampleFormat outFormat, signed char outChannels,
                           AVSampleFormat inFormat, signed char inChannels)
    : mOutFormat(outFormat), mInFormat(inFormat), mChannels(inChannels),
      mBuffer(kInitialBufferSize) {
  // Only the input channel count is used, because both sides of the context get the same layout. A
  // differing outChannels changes nothing but this warning.
  if (outChannels != inChannels) {
    ALOGW("converter asked to change %d channels into %d: channels are kept", inChannels,
          outChannels);
  }
  // With no channels the context stays null, so valid() is false and every Convert call returns
  // false.
  if (mChannels <= 0) return;
  AVChannelLayout layout;
  av_channel_layout_default(&layout, mChannels);
  // Input and output share one layout and one rate, so the context converts the sample format only
  // and never resamples or remixes.
  if (swr_alloc_set_opts2(&mConvertCtx, &layout, outFormat, 48000, &layout, inFormat, 48000, 0,
                          nullptr) < 0 ||
      swr_init(mConvertCtx) < 0) {
    ALOGE("cannot convert sample format %d to %d", inFormat, outFormat);
    // Frees the half-built context and leaves mConvertCtx null, which makes valid() false.
    swr_free(&mConvertCtx);
  }
  av_channel_layout_uninit(&layout);
}

AudioConvert::~AudioConvert() { swr_free(&mConvertCtx); }

bool AudioConvert::Convert(void *buf, int *len, int capacity) {
  if (buf == nullptr || len == nullptr || mConvertCtx == nullptr || *len <= 0) return false;
  int ib = av_get_bytes_per_sample(mInFormat);
  int ob = av_get_bytes_per_sample(mOutFormat);
  if (ib <= 0 || ob <= 0) return false;
  // Only whole frames count. For example, 4096 bytes of float stereo give 512 frames and 2048
  // output bytes as S16, and a trailing partial frame is dropped.
  int frames = (*len / ib) / mChannels;
  long long outBytes = static_cast<long long>(frames) * mChannels * ob;
  // The size check comes before anything is written, so a false return leaves buf and *len as they
  // were.
  if (frames == 0 || outBytes > capacity) return false;
  // mBuffer only grows and is reused from call to call.
  if (mBuffer.size() < static_cast<size_t>(outBytes)) mBuffer.resize(static_cast<size_t>(outBytes));

  auto *in = static_cast<const uint8_t *>(buf);
  const uint8_t *inPlanes[64] = {};
  if (av_sample_fmt_is_planar(mInFormat)) {
    if (mChannels > 64) return false;
    for (int c = 0; c < mChannels; ++c) inPlanes[c] = in + static_cast<size_t>(c) * frames * ib;
  } else {
    inPlanes[0] = in;
  }
  uint8_t *outPlanes[64] = {};
  if (av_sample_fmt_is_planar(mOutFormat)) {
    if (mChannels > 64) return false;
    for (int c = 0; c < mChannels; ++c) {
      outPlanes[c] = mBuffer.data() + static_cast<size_t>(c) * frames * ob;
    }
  } else {
    outPlanes[0] = mBuffer.data();
  }
  int done = swr_convert(mConvertCtx, outPlanes, frames, inPlanes, frames);
  if (done < 0) return false;
  *len = done * mChannels * ob;
  std::memcpy(buf, mBuffer.data(), static_cast<size_t>(*len));
  return true;
}
