// What the decoder tool writes: a WAV file of 16-bit PCM, and a PNG picture
// of one planar YUV 4:2:0 frame.
#ifndef QIRO_OMX_DECODE_OUTPUTWRITERS_H
#define QIRO_OMX_DECODE_OUTPUTWRITERS_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace qiro {

class WavWriter {
 public:
  ~WavWriter();
  bool open(const std::string &path, int channels, int sampleRate);
  bool write(const uint8_t *data, size_t size);
  // Removes the last `bytes` bytes written (at most all of them).
  bool dropTail(uint64_t bytes);
  // Fills in the sizes of the header; called by the destructor too.
  bool close();
  bool isOpen() const { return mFile != nullptr; }
  int channels() const { return mChannels; }
  int sampleRate() const { return mSampleRate; }

 private:
  FILE *mFile = nullptr;
  uint64_t mDataBytes = 0;
  int mChannels = 0;
  int mSampleRate = 0;
};

// Writes the visible width x height part of a width2 x height2 planar 4:2:0
// picture as an RGB PNG; fullRange for JPEG-style (0-255) luma. Empty string
// on success, else the error.
std::string writePng(const std::string &path, const uint8_t *yuv, int width2, int height2,
                     int width, int height, bool fullRange);

}  // namespace qiro

#endif
