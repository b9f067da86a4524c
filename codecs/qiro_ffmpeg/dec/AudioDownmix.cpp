// Mix-down weights and routines. Built without floating-point contraction:
// each product is rounded to single precision before it is added.
#include "AudioDownmix.h"

#include <cstring>

#include "CodecCatalogue.h"

namespace {

// Reinterprets a bit pattern as a float, so each weight has one fixed single-precision value
// instead of one computed at start-up.
float bits(uint32_t b) {
  float f;
  std::memcpy(&f, &b, sizeof(f));
  return f;
}

const float c = bits(0x3F3504F3);   // centre and surround weight
const float l = bits(0x3E715BEF);   // low-frequency weight, c / 3
// Each k is the reciprocal of the weights summed on one side of a mix below. So a sample that is
// equal on every channel comes out at about its own level, give or take rounding and truncation.
const float k3 = bits(0x3F15F619);  // 1 / (1 + c)
const float k4 = bits(0x3ED413CC);  // 1 / (1 + 2c)
const float k6 = bits(0x3EC136B4);  // 1 / (1 + 2c + l)
const float k8 = bits(0x3E98841F);  // 1 / (1 + 3c + l)
const float kA = bits(0x3EA4087C);  // 1 / (1 + 3c)

// Truncation toward zero, then the low 16 bits: no saturation.
short store(float v) {
  if (!(v > -2147483648.0f)) v = -2147483648.0f;  // never reached with these weights
  // 2147483520 is the largest float below 2^31. Clamping to it keeps the int32 conversion defined.
  if (!(v < 2147483648.0f)) v = 2147483520.0f;
  int32_t i = static_cast<int32_t>(v);
  // Keeping the low 16 bits wraps out-of-range values: 40000.0 becomes 40000, whose low 16 bits
  // read as -25536.
  return static_cast<short>(static_cast<uint16_t>(static_cast<uint32_t>(i) & 0xFFFF));
}

// One channel: the samples are duplicated into stereo, last frame first.
void duplicateMono(short *buf, int capacity, int frames) {
  // The cap keeps the 2 * frames output samples inside capacity. Walking from the last frame means
  // the writes at 2f and 2f+1 only land on samples that have already been read.
  if (frames > capacity / 2) frames = capacity / 2;
  for (int f = frames - 1; f >= 0; --f) {
    short s = buf[f];
    buf[2 * f] = s;
    buf[2 * f + 1] = s;
  }
}

}  // namespace

// The mix routine is chosen once, from the codec number. AAC gets the centre-first order and every
// other codec the default order.
AudioDownmix::AudioDownmix(int32_t codecId, AVSampleFormat format, signed char channels)
    : mCodecId(codecId), mSampleFormat(format), mChannels(channels),
      mBytesPerSample(static_cast<signed char>(av_get_bytes_per_sample(format))),
      mDownmixFunc(codecId == android::kCodecIdAac ? downmixAacOrder : downmixDefaultOrder) {}

AudioDownmix::~AudioDownmix() = default;

void AudioDownmix::Downmix(short *buf, int capacity, int *len) {
  if (buf == nullptr || len == nullptr || mChannels <= 0 || mBytesPerSample <= 0 || *len <= 0) {
    return;
  }
  // Example: 12 bytes of 6-channel S16 is one frame, and *len becomes (12 / 6) * 2 = 4 bytes, one
  // stereo frame. For mono, 4 bytes become 8.
  int frames = (*len / mBytesPerSample) / mChannels;
  // Frames are capped so each frame's input lies inside capacity. *len below is still derived from
  // the uncapped byte count.
  if (mChannels > 1 && frames > capacity / mChannels) frames = capacity / mChannels;
  mDownmixFunc(buf, capacity, frames, mChannels);
  *len = (*len / mChannels) * 2;
}

void AudioDownmix::downmixDefaultOrder(short *buf, int capacity, int frames, int channels) {
  if (channels == 1) return duplicateMono(buf, capacity, frames);
  // Two channels are already stereo and are left as they are.
  if (channels < 3) return;
  // Forward order is required: frame f is written at 2f and 2f+1, never past f * channels, so
  // frames not yet read are not overwritten.
  for (int f = 0; f < frames; ++f) {
    const short *p = buf + static_cast<long>(f) * channels;
    float p0 = p[0], p1 = p[1], p2 = p[2];
    float L, R;
    switch (channels) {
      case 3:
        L = (p0 + c * p2) * k3;
        R = (p1 + c * p2) * k3;
        break;
      // With four channels, index 3 goes into both sides. From five channels on, indices 3 and 4
      // are split left and right.
      case 4: {
        float p3 = p[3];
        L = (p0 + c * p2 + c * p3) * k4;
        R = (p1 + c * p2 + c * p3) * k4;
        break;
      }
      case 5: {
        float p3 = p[3], p4 = p[4];
        L = (p0 + c * p2 + c * p3) * k4;
        R = (p1 + c * p2 + c * p4) * k4;
        break;
      }
      // Index 3 gets the low-frequency weight l on both sides, and indices 4 and 5 are split left
      // and right.
      case 6: {
        float p3 = p[3], p4 = p[4], p5 = p[5];
        L = (p0 + c * p2 + l * p3 + c * p4) * k6;
        R = (p1 + c * p2 + l * p3 + c * p5) * k6;
        break;
      }
      // Index 6 goes into both sides at weight c, so the same normaliser k8 as the eight-channel
      // case applies.
      case 7: {
        float p3 = p[3], p4 = p[4], p5 = p[5], p6 = p[6];
        L = (p0 + c * p2 + l * p3 + c * p4 + c * p6) * k8;
        R = (p1 + c * p2 + l * p3 + c * p5 + c * p6) * k8;
        break;
      }
      // Eight or more channels: index 6 goes left and index 7 right. Samples past the eighth in a
      // frame are not read.
      default: {
        float p3 = p[3], p4 = p[4], p5 = p[5], p6 = p[6], p7 = p[7];
        L = (p0 + c * p2 + l * p3 + c * p4 + c * p6) * k8;
        R = (p1 + c * p2 + l * p3 + c * p5 + c * p7) * k8;
        break;
      }
    }
    buf[2 * f] = store(L);
    buf[2 * f + 1] = store(R);
  }
}

void AudioDownmix::downmixAacOrder(short *buf, int capacity, int frames, int channels) {
  if (channels == 1) return duplicateMono(buf, capacity, frames);
  if (channels < 3) return;
  for (int f = 0; f < frames; ++f) {
    const short *p = buf + static_cast<long>(f) * channels;
    float p0 = p[0], p1 = p[1], p2 = p[2];
    float L, R;
    // In AAC order, index 0 goes into both sides at weight c, and indices 1 and 2 are the front
    // pair at weight 1.
    if (channels == 3) {
      L = (c * p0 + p1) * k3;
      R = (c * p0 + p2) * k3;
    } else if (channels == 4) {
      float p3 = p[3];
      L = (c * p0 + p1 + c * p3) * k4;
      R = (c * p0 + p2 + c * p3) * k4;
    } else if (channels <= 6) {
      float p3 = p[3], p4 = p[4];
      L = (c * p0 + p1 + c * p3) * k4;
      R = (c * p0 + p2 + c * p4) * k4;
    } else {
      float p3 = p[3], p4 = p[4], p5 = p[5], p6 = p[6];
      L = (c * p0 + p1 + c * p3 + c * p5) * kA;
      R = (c * p0 + p2 + c * p4 + c * p6) * kA;
    }
    buf[2 * f] = store(L);
    buf[2 * f + 1] = store(R);
  }
}
