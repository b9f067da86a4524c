// The video decoder component: compressed video on port 0, planar YUV 4:2:0
// pictures on port 1, decoded by the FFmpeg core for the codec its name
// selects.
#ifndef QIRO_FFMPEG_SOFTQIROVIDEODECODER_H
#define QIRO_FFMPEG_SOFTQIROVIDEODECODER_H

#include <OMX_Video.h>

#include <vector>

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
  bool outputWaiting() const override;
  void dropHeldOutput() override;

 private:
  int32_t mWidth = 352;
  int32_t mHeight = 288;
  int32_t mCropLeft = 0;
  int32_t mCropTop = 0;
  int32_t mCropRight = 351;
  int32_t mCropBottom = 287;
  bool mAllPictures = false;
  // A picture decoded into an old buffer after the size changed: it waits
  // for port 1's new buffers.
  std::vector<unsigned char> mHeldPicture;
  OMX_TICKS mHeldTime = 0;

  void initPorts();
  void updatePortDefinitions();
  // The standard's coding of the stream on port 0, if it has one.
  OMX_VIDEO_CODINGTYPE inputCoding() const;
  // A picture of another size: new port definitions and a reconfiguration.
  // True when the size changed.
  bool noteSize(int width, int height);
  // The held picture into `out`: its size, or 0 when there is none.
  int takeHeldPicture(OMX_BUFFERHEADERTYPE *out);
};

}  // namespace android

#endif
