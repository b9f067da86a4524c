// Mix-down of interleaved signed 16-bit frames of three or more channels to
// stereo, in place, with fixed weights, and mono duplication into stereo.
#ifndef QIRO_FFMPEG_AUDIODOWNMIX_H
#define QIRO_FFMPEG_AUDIODOWNMIX_H

#include <cstdint>

extern "C" {
#include <libavutil/samplefmt.h>
}

class AudioDownmix {
 public:
  using MixFunc = void (*)(short *buf, int capacity, int frames, int channels);

  // codecId is the catalogue's codec number: AAC (0x15002) delivers its
  // channels centre first, every other codec front left first.
  AudioDownmix(int32_t codecId, AVSampleFormat format, signed char channels);
  virtual ~AudioDownmix();

  // Mixes the *len bytes of interleaved samples in buf (capacity counted in
  // 16-bit samples) to stereo in place; *len becomes (*len / channels) * 2.
  void Downmix(short *buf, int capacity, int *len);

  int channels() const { return mChannels; }

  static void downmixAacOrder(short *buf, int capacity, int frames, int channels);
  static void downmixDefaultOrder(short *buf, int capacity, int frames, int channels);

 private:
  int32_t mCodecId;
  AVSampleFormat mSampleFormat;
  signed char mChannels;
  signed char mBytesPerSample;
  MixFunc mDownmixFunc;
};

#endif
