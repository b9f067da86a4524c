// The video decoder component: compressed video on port 0, planar YUV 4:2:0
// pictures on port 1, decoded by the FFmpeg core for the codec its name
// selects.
#ifndef QIRO_FFMPEG_SOFTQIROVIDEODECODER_H
#define QIRO_FFMPEG_SOFTQIROVIDEODECODER_H

#include <media/stagefright/omx/SimpleSoftOMXComponent.h>

#include "FfmpegDecoder.h"

namespace android {

class SoftQiroVideoDecoder : public SimpleSoftOMXComponent, public FfmpegDecoder {
 public:
  SoftQiroVideoDecoder(const char *name, const OMX_CALLBACKTYPE *callbacks, OMX_PTR appData,
                       OMX_COMPONENTTYPE **component);

 protected:
  ~SoftQiroVideoDecoder() override;

  OMX_ERRORTYPE getConfig(OMX_INDEXTYPE index, OMX_PTR params) override;
  OMX_ERRORTYPE internalGetParameter(OMX_INDEXTYPE index, OMX_PTR params) override;
  OMX_ERRORTYPE internalSetParameter(OMX_INDEXTYPE index, const OMX_PTR params) override;
  void onQueueFilled(OMX_U32 portIndex) override;
  void onPortFlushCompleted(OMX_U32 portIndex) override;
  void onPortEnableCompleted(OMX_U32 portIndex, bool enabled) override;
  void initDecodeParam() override;

 private:
  enum OutputPortSettingsChange { NONE = 0, AWAITING_DISABLED = 1, AWAITING_ENABLED = 2 };

  int32_t mWidth = 352;
  int32_t mHeight = 288;
  int32_t mCropLeft = 0;
  int32_t mCropTop = 0;
  int32_t mCropRight = 351;
  int32_t mCropBottom = 287;
  bool mSignalledError = false;
  bool mDecoderInitialized = false;
  OutputPortSettingsChange mOutputPortSettingsChange = NONE;
  // End of stream taken from port 0: held pictures are being handed out.
  bool mEndOfStreamPending = false;
  OMX_TICKS mEndOfStreamTimestamp = 0;
  int mThreads;

  void initPorts();
  void updatePortDefinitions();
  void portSettingsChanged();
  bool noteSize(int width, int height);
  void returnInput(std::list<BufferInfo *> &queue);
  void deliverOutput(std::list<BufferInfo *> &queue, OMX_U32 size, OMX_U32 flags, OMX_TICKS ts);
  // Hands out what the codec holds after end of stream; true when the
  // end-of-stream output has gone out.
  bool drainAtEndOfStream(std::list<BufferInfo *> &outQueue);
};

}  // namespace android

#endif
