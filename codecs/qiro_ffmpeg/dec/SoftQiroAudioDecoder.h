// The audio decoder component: compressed audio on port 0, interleaved
// signed 16-bit PCM with one or two channels on port 1, with output time
// stamps counted from the samples delivered.
#ifndef QIRO_FFMPEG_SOFTQIROAUDIODECODER_H
#define QIRO_FFMPEG_SOFTQIROAUDIODECODER_H

#include <OMX_Audio.h>

#include "SoftQiroDecoder.h"

namespace android {

class SoftQiroAudioDecoder : public SoftQiroDecoder {
 public:
  SoftQiroAudioDecoder(const char *name, const OMX_CALLBACKTYPE *callbacks, OMX_PTR appData,
                       OMX_COMPONENTTYPE **component);

 protected:
  ~SoftQiroAudioDecoder() override;

  OMX_ERRORTYPE internalGetParameter(OMX_INDEXTYPE index, OMX_PTR params) override;
  OMX_ERRORTYPE internalSetParameter(OMX_INDEXTYPE index, const OMX_PTR params) override;
  void initDecodeParam() override;
  Decoded decodeInto(unsigned char *data, int size, OMX_TICKS inputTime, bool discontinuity,
                     OMX_BUFFERHEADERTYPE *out) override;
  int drainInto(OMX_BUFFERHEADERTYPE *out) override;
  void restartStream() override;

 private:

  int64_t mNumSamplesOutput = 0;
  int64_t mAnchorTimeUs = -1;
  // The output format port 1 announces.
  int32_t mNumChannels = 2;
  int32_t mSamplingRate = 44100;
  // The compressed stream's format as the client gives it on port 0; the
  // codec is opened with it. In Loaded it is also the announced output
  // format; later the decoded samples decide that.
  int32_t mStreamChannels = 2;
  int32_t mStreamRate = 44100;
  int32_t mBitrate = 0;
  int32_t mBlockAlign = 0;
  // Time stamp of the last input, for output that comes out at the end.
  OMX_TICKS mLastInputTime = 0;

  void initPorts();
  // The standard's coding of the stream on port 0, if it has one.
  OMX_AUDIO_CODINGTYPE inputCoding() const;
  // Whether the codec's output differs from the announced format.
  bool decodedFormatDiffers() const;
  // The codec's output format becomes the announced one.
  void takeDecodedFormat();
  // The stream's properties from a parameter record of port 0.
  OMX_ERRORTYPE takeStreamFormat(OMX_U32 channels, OMX_U32 rate, OMX_U32 bitrate);
  // Checks the decoded format against the announced one and stamps the
  // output and counts its samples. When the format differs the client is
  // told and the output is held back until port 1 is reconfigured: false.
  bool stampPcm(OMX_BUFFERHEADERTYPE *out, int size, OMX_TICKS inputTime, bool discontinuity);
  int outputCapacity(const OMX_BUFFERHEADERTYPE *out) const;
};

}  // namespace android

#endif
