// The audio decoder component: compressed audio on port 0, interleaved
// signed 16-bit PCM with one or two channels on port 1, with output time
// stamps counted from the samples delivered.
#ifndef QIRO_FFMPEG_SOFTQIROAUDIODECODER_H
#define QIRO_FFMPEG_SOFTQIROAUDIODECODER_H

#include <media/stagefright/omx/SimpleSoftOMXComponent.h>

#include "FfmpegDecoder.h"

namespace android {

class SoftQiroAudioDecoder : public SimpleSoftOMXComponent, public FfmpegDecoder {
 public:
  SoftQiroAudioDecoder(const char *name, const OMX_CALLBACKTYPE *callbacks, OMX_PTR appData,
                       OMX_COMPONENTTYPE **component);

 protected:
  ~SoftQiroAudioDecoder() override;

  OMX_ERRORTYPE internalGetParameter(OMX_INDEXTYPE index, OMX_PTR params) override;
  OMX_ERRORTYPE internalSetParameter(OMX_INDEXTYPE index, const OMX_PTR params) override;
  void onQueueFilled(OMX_U32 portIndex) override;
  void onPortFlushCompleted(OMX_U32 portIndex) override;
  void onPortEnableCompleted(OMX_U32 portIndex, bool enabled) override;
  void initDecodeParam() override;

 private:
  enum OutputPortSettingsChange { NONE = 0, AWAITING_DISABLED = 1, AWAITING_ENABLED = 2 };

  int64_t mNumSamplesOutput = 0;
  int64_t mAnchorTimeUs = -1;
  int32_t mNumChannels = 2;
  int32_t mSamplingRate = 44100;
  int32_t mBitrate = 0;
  int32_t mBlockAlign = 0;
  bool mDecoderInitialized = false;
  bool mSignalledError = false;
  OutputPortSettingsChange mOutputPortSettingsChange = NONE;
  bool mEndOfStreamPending = false;
  OMX_TICKS mEndOfStreamTimestamp = 0;

  void initPorts();
  void returnInput(std::list<BufferInfo *> &queue);
  // Checks the decoded format against the announced one (an event when it
  // differs) and stamps, counts and hands out the output buffer.
  void deliverPcm(std::list<BufferInfo *> &outQueue, int size, OMX_TICKS inputTime,
                  bool discontinuity);
  void drainAtEndOfStream(std::list<BufferInfo *> &outQueue);
  int outputCapacity(const OMX_BUFFERHEADERTYPE *out) const;
};

}  // namespace android

#endif
