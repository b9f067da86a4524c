// Sample-format conversion of decoded audio to another sample format, in
// place, through libswresample.
#ifndef QIRO_FFMPEG_AUDIOCONVERT_H
#define QIRO_FFMPEG_AUDIOCONVERT_H

extern "C" {
#include <libavutil/samplefmt.h>
}

#include <vector>

struct SwrContext;

class AudioConvert {
 public:
  // The decoder makes one as (AV_SAMPLE_FMT_S16, channels, decoded format,
  // channels). Both sides have the same channels: nothing is mixed.
  AudioConvert(AVSampleFormat outFormat, signed char outChannels, AVSampleFormat inFormat,
               signed char inChannels);
  virtual ~AudioConvert();
  AudioConvert(const AudioConvert &) = delete;
  AudioConvert &operator=(const AudioConvert &) = delete;

  // Converts the *len bytes of mInFormat samples in buf to mOutFormat in
  // place and sets *len to the new size. Packed input is interleaved; planar
  // input holds its channel planes one after another, each *len / channels
  // bytes. buf holds `capacity` bytes: a result that would not fit, a null
  // argument or a failing conversion leaves buf and *len as they were and
  // returns false.
  bool Convert(void *buf, int *len, int capacity);

  bool valid() const { return mConvertCtx != nullptr; }
  AVSampleFormat inFormat() const { return mInFormat; }
  int channels() const { return mChannels; }

 private:
  SwrContext *mConvertCtx = nullptr;
  AVSampleFormat mOutFormat;
  AVSampleFormat mInFormat;
  int mChannels;
  std::vector<unsigned char> mBuffer;  // receives the converted samples
};

#endif
