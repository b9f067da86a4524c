// The video decoder component: compressed video on port 0, planar YUV 4:2:0
// pictures on port 1, decoded by the FFmpeg core for the codec its name
// selects.
#ifndef QIRO_FFMPEG_SOFTQIROVIDEODECODER_H
#define QIRO_FFMPEG_SOFTQIROVIDEODECODER_H

#include "SoftQiroDecoder.h"

namespace android {

class SoftQiroVideoDecoder : public SoftQiroDecoder {
 public:
  SoftQiroVideoDecoder(const char *name, const OMX_CALLBACKTYPE *callbacks, OMX_PTR appData,
                       OMX_COMPONENTTYPE **component);

 protected:
  ~SoftQiroVideoDecoder() override;

  OMX_ERRORTYPE getConfig(OMX_INDEXTYPE index, OMX_PTR params) override;
  OMX_ERRORTYPE internalGetParameter(OMX_INDEXTYPE index, OMX_PTR params) override;
  OMX_ERRORTYPE internalSetParameter(OMX_INDEXTYPE index, const OMX_PTR params) override;
  void initDecodeParam() override;
  Decoded decodeInto(unsigned char *data, int size, OMX_TICKS inputTime, bool discontinuity,
                     OMX_BUFFERHEADERTYPE *out) override;
  int drainInto(OMX_BUFFERHEADERTYPE *out) override;

 private:
  int32_t mWidth = 352;
  int32_t mHeight = 288;
  int32_t mCropLeft = 0;
  int32_t mCropTop = 0;
  int32_t mCropRight = 351;
  int32_t mCropBottom = 287;
  bool mAllPictures = false;

  void initPorts();
  void updatePortDefinitions();
  // A picture of another size: new port definitions and a reconfiguration.
  void noteSize(int width, int height);
};

}  // namespace android

#endif
