// The audio decoder component.
#include "SoftQiroAudioDecoder.h"

// Both are defined before log/log.h, which reads them: with LOG_NDEBUG 0 the ALOGV calls below are
// compiled in, and LOG_TAG names this component on each log line.
#define LOG_NDEBUG 0
#define LOG_TAG "SoftQiroAudioDecoder"
#include <log/log.h>

#include <OMX_Audio.h>
#include <media/stagefright/MediaDefs.h>
#include <media/stagefright/omx/QiroOMXExtensions.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace android {

namespace {

// Zeroes an OMX record and fills the header every OMX parameter record starts with (its size and
// version major 1). Fields the caller does not set afterwards stay zero.
template <typename T>
void initStruct(T *p) {
  std::memset(p, 0, sizeof(*p));
  p->nSize = sizeof(*p);
  p->nVersion.s.nVersionMajor = 1;
}

// The absolute value as unsigned, so INT64_MIN works too: 0 - 2^63 taken modulo 2^64 is 2^63.
uint64_t magnitude(int64_t v) { return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }

// (a * b * c) / d, truncated toward zero and held to the 64-bit range: time
// stamps come from the client and may be anything. The product is kept in
// two 64-bit halves, as 32-bit ARM has no 128-bit integer.
int64_t scaled(int64_t a, int64_t b, int64_t c, int64_t d) {
  // A zero factor gives 0, and so does a zero divisor. Example: scaled(1500000, 2, 44100, 1000000)
  // is 1.5e6 * 88200 / 1e6 = 132300, the interleaved samples of 1.5 s of stereo at 44.1 kHz.
  if (d == 0 || a == 0 || b == 0 || c == 0) return 0;
  // The result's sign is the XOR of the four signs, so an even number of negative operands gives a
  // positive result.
  const bool negative = ((a < 0) ^ (b < 0) ^ (c < 0) ^ (d < 0)) != 0;
  const int64_t saturated = negative ? INT64_MIN : INT64_MAX;
  uint64_t m;
  // |b| * |c| must fit in 64 bits. When it does not, the saturated value is returned at once.
  if (__builtin_mul_overflow(magnitude(b), magnitude(c), &m)) return saturated;
  // |a| * m as hi:lo.
  const uint64_t x = magnitude(a), mask = 0xFFFFFFFFu;
  // Schoolbook multiplication on 32-bit halves: each of the four partial products fits in 64 bits.
  const uint64_t ll = (x & mask) * (m & mask), lh = (x & mask) * (m >> 32);
  const uint64_t hl = (x >> 32) * (m & mask), hh = (x >> 32) * (m >> 32);
  // The middle column is below 3 * 2^32, so it cannot overflow. Its low 32 bits fill the top of lo
  // and the rest carries into hi.
  const uint64_t mid = (ll >> 32) + (lh & mask) + (hl & mask);
  const uint64_t lo = (ll & mask) | (mid << 32);
  const uint64_t hi = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
  // hi:lo / |d| by long division; a quotient of 64 bits or more saturates.
  const uint64_t divisor = magnitude(d);
  // A high word at or above the divisor means a quotient of at least 2^64. Example: hi = 5 with
  // |d| = 5.
  if (hi >= divisor) return saturated;
  uint64_t q = 0, r = hi;
  // Restoring division, one bit of lo shifted into the remainder per step. r stays below the
  // divisor between steps. When its top bit was set before the shift, the true value exceeds 64
  // bits and is surely at least the divisor. The wrapped subtraction then still yields the right
  // remainder.
  for (int bit = 63; bit >= 0; --bit) {
    const bool carry = (r >> 63) != 0;
    r = (r << 1) | ((lo >> bit) & 1);
    q <<= 1;
    if (carry || r >= divisor) {
      r -= divisor;
      q |= 1;
    }
  }
  // A magnitude of exactly 2^63 is INT64_MIN itself; anything larger saturates there as well.
  if (negative) return q >= (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(q);
  return q > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(q);
}

// a + b can only overflow upward when b is positive, and only downward when b is negative.
int64_t addClamped(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

// a - b can only overflow upward when b is negative.
int64_t subtractClamped(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? INT64_MAX : INT64_MIN;
  return r;
}

}  // namespace

SoftQiroAudioDecoder::SoftQiroAudioDecoder(const char *name, const OMX_CALLBACKTYPE *callbacks,
                                           OMX_PTR appData, OMX_COMPONENTTYPE **component)
    : SoftQiroDecoder(name, LOG_TAG, callbacks, appData, component) {
  // Routine messages are verbose, as the video component's: outside a
  // handset the platform log falls back to the terminal, where only warnings
  // and errors belong.
  ALOGV("SoftQiroAudioDecoder constructor name = %s ", name != nullptr ? name : "(null)");
  // initPorts reads mMimeType and mOutputBufferSize, so it runs only after the base constructor
  // has set them up.
  initPorts();
}

SoftQiroAudioDecoder::~SoftQiroAudioDecoder() {
  prepareForDestruction();
}

void SoftQiroAudioDecoder::initPorts() {
  OMX_PARAM_PORTDEFINITIONTYPE def;
  initStruct(&def);
  // Port 0 takes compressed input: four buffers of 8192 bytes each, with no alignment required.
  def.nPortIndex = 0;
  def.eDir = OMX_DirInput;
  def.nBufferCountMin = def.nBufferCountActual = 4;
  def.nBufferSize = 8192;
  def.bEnabled = OMX_TRUE;
  def.bPopulated = OMX_FALSE;
  def.eDomain = OMX_PortDomainAudio;
  // The OMX field is a non-const pointer. The string is only pointed to here, not written.
  def.format.audio.cMIMEType = const_cast<char *>(mMimeType);
  def.format.audio.eEncoding = inputCoding();
  def.nBufferAlignment = 1;
  addPort(def);
  // The port entry that addPort just made, index 0, also gets the smallest input buffer the
  // component accepts.
  editPortInfo(0)->mMinBufferSize = kMinInputBufferSize;

  initStruct(&def);
  def.nPortIndex = 1;
  def.eDir = OMX_DirOutput;
  def.nBufferCountMin = def.nBufferCountActual = 4;
  // mOutputBufferSize defaults to kAudioOutputBufferSize, 384016 bytes.
  def.nBufferSize = static_cast<OMX_U32>(mOutputBufferSize);
  def.bEnabled = OMX_TRUE;
  def.bPopulated = OMX_FALSE;
  def.eDomain = OMX_PortDomainAudio;
  def.format.audio.cMIMEType = const_cast<char *>(MEDIA_MIMETYPE_AUDIO_RAW);
  def.format.audio.eEncoding = OMX_AUDIO_CodingPCM;
  // The alignment is one 16-bit sample.
  def.nBufferAlignment = 2;
  addPort(def);
}

OMX_AUDIO_CODINGTYPE SoftQiroAudioDecoder::inputCoding() const {
  const struct {
    // Each entry holds a reference to the MIME pointer, so the table reads the current values of
    // those constants.
    const char *const &mime;
    OMX_AUDIO_CODINGTYPE coding;
  } codings[] = {
      {QIRO_MEDIA_MIMETYPE_AUDIO_AAC, OMX_AUDIO_CodingAAC},
      {QIRO_MEDIA_MIMETYPE_AUDIO_MP3, OMX_AUDIO_CodingMP3},
      {QIRO_MEDIA_MIMETYPE_AUDIO_AMR_NB, OMX_AUDIO_CodingAMR},
      {QIRO_MEDIA_MIMETYPE_AUDIO_AMR_WB, OMX_AUDIO_CodingAMR},
      {QIRO_MEDIA_MIMETYPE_AUDIO_WMAV1, OMX_AUDIO_CodingWMA},
      {QIRO_MEDIA_MIMETYPE_AUDIO_WMAV2, OMX_AUDIO_CodingWMA},
      {QIRO_MEDIA_MIMETYPE_AUDIO_COOK, OMX_AUDIO_CodingRA},
      {QIRO_MEDIA_MIMETYPE_AUDIO_VORBIS, OMX_AUDIO_CodingVORBIS},
  };
  for (const auto &c : codings) {
    // The comparison is pointer identity, not string contents. mMimeType must be the very constant
    // listed; an equal string stored elsewhere yields AutoDetect.
    if (mMimeType != nullptr && mMimeType == c.mime) return c.coding;
  }
  return OMX_AUDIO_CodingAutoDetect;
}

// The stream values come from the client's parameter records. Asking for min(channels, 2) means a
// 6-channel stream comes out as stereo when the codec can mix down itself.
void SoftQiroAudioDecoder::initDecodeParam() {
  setCodecChannels(mStreamChannels);
  mCodecContext->sample_rate = mStreamRate;
  mCodecContext->bit_rate = mBitrate;
  mCodecContext->block_align = mBlockAlign;
  requestChannels(std::min(mStreamChannels, 2));
  ALOGV("initDecodeParam mSamplingRate:%d,mNumChannels:%d", mStreamRate, mStreamChannels);
}

// An anchor of -1 means none yet: the next stampPcm takes it from that buffer's input time.
void SoftQiroAudioDecoder::restartStream() {
  mNumSamplesOutput = 0;
  mAnchorTimeUs = -1;
  mLastInputTime = 0;
}

// --- parameters -------------------------------------------------------------

OMX_ERRORTYPE SoftQiroAudioDecoder::internalGetParameter(OMX_INDEXTYPE index, OMX_PTR params) {
  switch (static_cast<OMX_U32>(index)) {
    case OMX_IndexParamAudioPcm: {
      auto *pcm = static_cast<OMX_AUDIO_PARAM_PCMMODETYPE *>(params);
      // Both ports answer. Port 0 describes the stream as the client set it, and port 1 describes
      // the decoded PCM.
      if (pcm->nPortIndex > 1) return OMX_ErrorBadPortIndex;
      // Port 1 never carries more than two channels: more are mixed down.
      bool output = pcm->nPortIndex == 1;
      pcm->nChannels = static_cast<OMX_U32>(output ? std::min(mNumChannels, 2) : mStreamChannels);
      pcm->eNumData = OMX_NumericalDataSigned;
      // The samples are written in the host's byte order, little-endian.
      pcm->eEndian = OMX_EndianLittle;
      pcm->bInterleaved = OMX_TRUE;
      pcm->nBitPerSample = 16;
      pcm->nSamplingRate = static_cast<OMX_U32>(output ? mSamplingRate : mStreamRate);
      pcm->ePCMMode = OMX_AUDIO_PCMModeLinear;
      // Only the first two slots are set, matching port 1's limit of two channels.
      pcm->eChannelMapping[0] = OMX_AUDIO_ChannelLF;
      pcm->eChannelMapping[1] = OMX_AUDIO_ChannelRF;
      return OMX_ErrorNone;
    }
    case OMX_IndexParamAudioWma: {
      auto *wma = static_cast<OMX_AUDIO_PARAM_WMATYPE *>(params);
      if (wma->nPortIndex != 0) return OMX_ErrorBadPortIndex;
      // OMX_U16 fields: only the low 16 bits are kept.
      wma->nChannels = static_cast<OMX_U16>(mStreamChannels & 0xFFFF);
      wma->nBitRate = static_cast<OMX_U32>(mBitrate);
      wma->nSamplingRate = static_cast<OMX_U32>(mStreamRate);
      wma->nBlockAlign = static_cast<OMX_U16>(mBlockAlign & 0xFFFF);
      return OMX_ErrorNone;
    }
    // The stream records of the standard audio roles, for port 0: a client
    // reads them, changes what it knows of the stream and sets them back.
    case OMX_IndexParamAudioAac: {
      auto *aac = static_cast<OMX_AUDIO_PARAM_AACPROFILETYPE *>(params);
      if (aac->nPortIndex != 0) return OMX_ErrorBadPortIndex;
      aac->nChannels = static_cast<OMX_U32>(mStreamChannels);
      aac->nSampleRate = static_cast<OMX_U32>(mStreamRate);
      aac->nBitRate = static_cast<OMX_U32>(mBitrate);
      return OMX_ErrorNone;
    }
    case OMX_IndexParamAudioMp3: {
      auto *mp3 = static_cast<OMX_AUDIO_PARAM_MP3TYPE *>(params);
      if (mp3->nPortIndex != 0) return OMX_ErrorBadPortIndex;
      mp3->nChannels = static_cast<OMX_U32>(mStreamChannels);
      mp3->nSampleRate = static_cast<OMX_U32>(mStreamRate);
      mp3->nBitRate = static_cast<OMX_U32>(mBitrate);
      return OMX_ErrorNone;
    }
    case OMX_IndexParamAudioAmr: {
      auto *amr = static_cast<OMX_AUDIO_PARAM_AMRTYPE *>(params);
      if (amr->nPortIndex != 0) return OMX_ErrorBadPortIndex;
      amr->nChannels = static_cast<OMX_U32>(mStreamChannels);
      amr->nBitRate = static_cast<OMX_U32>(mBitrate);
      return OMX_ErrorNone;
    }
    case OMX_IndexParamAudioRa: {
      auto *ra = static_cast<OMX_AUDIO_PARAM_RATYPE *>(params);
      if (ra->nPortIndex != 0) return OMX_ErrorBadPortIndex;
      ra->nChannels = static_cast<OMX_U32>(mStreamChannels);
      ra->nSamplingRate = static_cast<OMX_U32>(mStreamRate);
      return OMX_ErrorNone;
    }
    default:
      return SimpleSoftOMXComponent::internalGetParameter(index, params);
  }
}

OMX_ERRORTYPE SoftQiroAudioDecoder::internalSetParameter(OMX_INDEXTYPE index,
                                                         const OMX_PTR params) {
  switch (static_cast<OMX_U32>(index)) {
    case OMX_IndexParamAudioWma: {
      const auto *wma = static_cast<const OMX_AUDIO_PARAM_WMATYPE *>(params);
      if (wma->nPortIndex != 0) return OMX_ErrorBadPortIndex;
      // The block alignment is kept only when the rest of the format was accepted.
      OMX_ERRORTYPE err = takeStreamFormat(wma->nChannels, wma->nSamplingRate, wma->nBitRate);
      if (err == OMX_ErrorNone) mBlockAlign = wma->nBlockAlign;
      return err;
    }
    case OMX_IndexParamAudioAac: {
      const auto *aac = static_cast<const OMX_AUDIO_PARAM_AACPROFILETYPE *>(params);
      if (aac->nPortIndex != 0) return OMX_ErrorBadPortIndex;
      return takeStreamFormat(aac->nChannels, aac->nSampleRate, aac->nBitRate);
    }
    case OMX_IndexParamAudioMp3: {
      const auto *mp3 = static_cast<const OMX_AUDIO_PARAM_MP3TYPE *>(params);
      if (mp3->nPortIndex != 0) return OMX_ErrorBadPortIndex;
      return takeStreamFormat(mp3->nChannels, mp3->nSampleRate, mp3->nBitRate);
    }
    case OMX_IndexParamAudioAmr: {
      const auto *amr = static_cast<const OMX_AUDIO_PARAM_AMRTYPE *>(params);
      if (amr->nPortIndex != 0) return OMX_ErrorBadPortIndex;
      // The record has no rate: the codec reports it with the first frame.
      return takeStreamFormat(amr->nChannels, static_cast<OMX_U32>(mStreamRate), amr->nBitRate);
    }
    case OMX_IndexParamAudioRa: {
      const auto *ra = static_cast<const OMX_AUDIO_PARAM_RATYPE *>(params);
      if (ra->nPortIndex != 0) return OMX_ErrorBadPortIndex;
      // The RealAudio record has no bit rate, so the current one is passed through.
      return takeStreamFormat(ra->nChannels, ra->nSamplingRate, static_cast<OMX_U32>(mBitrate));
    }
    case static_cast<OMX_U32>(OMX_IndexParamVendorBitsPerSample): {
      const auto *bits = static_cast<const OMX_PARAM_VENDOR_BITSPERSAMPLE *>(params);
      if (bits->nPortIndex != 0) return OMX_ErrorBadPortIndex;
      // Capped at 64, the same bound setBitsPerSample keeps.
      mBitsPerSample = static_cast<int32_t>(std::min<OMX_U32>(bits->nBitsPerSample, 64));
      return OMX_ErrorNone;
    }
    default:
      return SoftQiroDecoder::internalSetParameter(index, params);
  }
}

OMX_ERRORTYPE SoftQiroAudioDecoder::takeStreamFormat(OMX_U32 channels, OMX_U32 rate,
                                                     OMX_U32 bitrate) {
  // Bounds that keep the time-stamp arithmetic and the codec sane.
  if (channels > 64 || rate > 768000 || bitrate > INT32_MAX) return OMX_ErrorBadParameter;
  // The bounds checked above make all three casts fit in int32.
  mStreamChannels = static_cast<int32_t>(channels);
  mBitrate = static_cast<int32_t>(bitrate);
  mStreamRate = static_cast<int32_t>(rate);
  // Once port 1 is set up, the client learns of another format from the
  // decoded samples, by an event.
  OMX_STATETYPE state = currentState();
  // Example: in Loaded a 6-channel stream sets mNumChannels to 6. Port 1 still reports 2, and the
  // first decoded frame then triggers a format change.
  if (state == OMX_StateLoaded || state == OMX_StateWaitForResources) {
    mNumChannels = mStreamChannels;
    mSamplingRate = mStreamRate;
  }
  ALOGV("mNumChannels=%d,mBitrate=%d,mSamplingRate=%d", mStreamChannels, mBitrate, mStreamRate);
  return OMX_ErrorNone;
}

// --- buffers ----------------------------------------------------------------

int SoftQiroAudioDecoder::outputCapacity(const OMX_BUFFERHEADERTYPE *out) const {
  // The lesser of the buffer's allocation and the port size. A larger client buffer still receives
  // at most mOutputBufferSize bytes, and a smaller one only what it holds.
  return static_cast<int>(std::min<OMX_U32>(out->nAllocLen, static_cast<OMX_U32>(mOutputBufferSize)));
}

bool SoftQiroAudioDecoder::decodedFormatDiffers() const {
  int channels = mCodecContext->ch_layout.nb_channels;
  int rate = mCodecContext->sample_rate;
  // A sample rate of 0 or less means the codec has not reported a format yet, so nothing changes.
  // With mNumChannels already 2, a codec reporting 6 channels counts as no change, because those
  // are mixed down to 2.
  return rate > 0 &&
         (mNumChannels > 2 || (channels != mNumChannels && channels <= 2) || rate != mSamplingRate);
}

void SoftQiroAudioDecoder::takeDecodedFormat() {
  if (mCodecContext->sample_rate <= 0) return;
  // The output never exceeds two channels; more are mixed down.
  mNumChannels = std::min(mCodecContext->ch_layout.nb_channels, 2);
  mSamplingRate = mCodecContext->sample_rate;
}

bool SoftQiroAudioDecoder::stampPcm(OMX_BUFFERHEADERTYPE *out, int size, OMX_TICKS inputTime,
                                    bool discontinuity) {
  // Returns whether out may go to the client now. False means its samples were taken back and the
  // buffer goes out empty.
  if (decodedFormatDiffers()) {
    takeDecodedFormat();
    portSettingsChanged();
    // Count from the time origin at the new format, so that a stream whose
    // first time stamp is not zero is not stamped twice that time.
    if (mAnchorTimeUs == -1) mAnchorTimeUs = inputTime;
    // Example: anchor 1000000, input time 1500000, stereo at 48 kHz: 0.5 s gives 48000 samples
    // already counted.
    mNumSamplesOutput =
        scaled(subtractClamped(inputTime, mAnchorTimeUs), mNumChannels, mSamplingRate, 1000000);
    // The client reads buffers in the old format until it has reconfigured
    // port 1: the samples wait for that, and are stamped when they go out.
    holdBackPcm(out->pBuffer, size);
    return false;
  }
  if (mAnchorTimeUs == -1) mAnchorTimeUs = inputTime;
  // A discontinuity counts from the absolute input time with anchor 0. Example: 2000000 us, stereo
  // 44.1 kHz gives 176400 samples, so this buffer is stamped 2000000.
  if (discontinuity) {
    mNumSamplesOutput = scaled(inputTime, mNumChannels, mSamplingRate, 1000000);
    mAnchorTimeUs = 0;
  }
  // Samples per second summed over channels, in 64 bits. When it is 0, scaled returns 0 and the
  // stamp is just the anchor.
  int64_t divisor = static_cast<int64_t>(mSamplingRate) * mNumChannels;
  // Example: 88200 samples counted, stereo 44.1 kHz, anchor 0: the stamp is 1000000 us.
  out->nTimeStamp = addClamped(scaled(mNumSamplesOutput, 1000000, 1, divisor), mAnchorTimeUs);
  // Bytes halved give 16-bit samples over all channels, the same unit the divisor counts.
  mNumSamplesOutput = addClamped(mNumSamplesOutput, size / 2);
  return true;
}

SoftQiroDecoder::Decoded SoftQiroAudioDecoder::decodeInto(unsigned char *data, int size,
                                                          OMX_TICKS inputTime, bool discontinuity,
                                                          OMX_BUFFERHEADERTYPE *out) {
  // Calls with null data only hand out held samples, so they keep the time of the last real input.
  if (data != nullptr) mLastInputTime = inputTime;
  Decoded d;
  // With port 1 disabled the samples go to a scratch buffer of the full port size. holdBackPcm
  // keeps them, so they are handed out first once port 1 returns, and the format they set is taken
  // now.
  if (out == nullptr) {
    // Port 1 disabled: the first samples are kept, their format announced.
    std::vector<unsigned char> scratch(static_cast<size_t>(mOutputBufferSize));
    d.consumed = decodeAudioFrame(data, size, scratch.data(), static_cast<int>(scratch.size()),
                                  &d.outSize);
    if (d.outSize > 0) {
      takeDecodedFormat();
      holdBackPcm(scratch.data(), d.outSize);
      d.outSize = 0;
    }
    return d;
  }
  d.consumed = decodeAudioFrame(data, size, out->pBuffer, outputCapacity(out), &d.outSize);
  // Zeroing the size returns the buffer empty while its samples wait for port 1 to be
  // reconfigured.
  if (d.outSize > 0 && !stampPcm(out, d.outSize, mLastInputTime, discontinuity)) d.outSize = 0;
  return d;
}

// Returns the bytes ready in out. It returns 0 once the codec holds nothing more, or when the
// samples were held back for a format change.
int SoftQiroAudioDecoder::drainInto(OMX_BUFFERHEADERTYPE *out) {
  int outSize = 0;
  if (!drainAudioFrame(out->pBuffer, outputCapacity(out), &outSize)) return 0;
  return stampPcm(out, outSize, mLastInputTime, false) ? outSize : 0;
}

}  // namespace android

// The component is looked up by this exported name. The object is allocated with new and handed to
// the caller.
extern "C" __attribute__((visibility("default"))) android::SoftOMXComponent *createSoftOMXComponent(
    const char *name, const OMX_CALLBACKTYPE *callbacks, OMX_PTR appData,
    OMX_COMPONENTTYPE **component) {
  return new android::SoftQiroAudioDecoder(name, callbacks, appData, component);
}
