// The decode machinery both decoder components share: the codec opened from
// the first buffer, the decode loop over the two port queues, the drain at
// end of stream, discontinuities, flushes and the reconfiguration of port 1
// when the output format changes. A component adds its formats and
// parameters, turns one buffer into output, and stamps it.
#ifndef QIRO_FFMPEG_SOFTQIRODECODER_H
#define QIRO_FFMPEG_SOFTQIRODECODER_H

#include <media/stagefright/omx/SimpleSoftOMXComponent.h>

#include "FfmpegDecoder.h"

namespace android {

class SoftQiroDecoder : public SimpleSoftOMXComponent, public FfmpegDecoder {
 protected:
  // Messages go to the platform log under `logTag`.
  SoftQiroDecoder(const char *name, const char *logTag, const OMX_CALLBACKTYPE *callbacks,
                  OMX_PTR appData, OMX_COMPONENTTYPE **component);

  // What one decode call did.
  struct Decoded {
    int consumed = 0;  // input bytes taken; negative: the codec rejected the rest
    int outSize = 0;   // bytes written to the output buffer, stamped by the component
  };

  // Decodes from `data` (null and 0: only hands out what the codec holds)
  // into `out`, setting its time stamp when it writes output.
  virtual Decoded decodeInto(unsigned char *data, int size, OMX_TICKS inputTime,
                             bool discontinuity, OMX_BUFFERHEADERTYPE *out) = 0;
  // End of stream: the next output the codec still holds, if any.
  virtual int drainInto(OMX_BUFFERHEADERTYPE *out) = 0;

  // The output format changed: port 1 is reconfigured by the client before
  // output that does not fit the old buffers goes out.
  void portSettingsChanged();

  // The standard role of the component's codec, if it has one.
  const char *role(OMX_U32 index) const override;

  void onQueueFilled(OMX_U32 portIndex) override;
  void onPortFlushCompleted(OMX_U32 portIndex) override;
  void onPortEnableCompleted(OMX_U32 portIndex, bool enabled) override;

 private:
  enum OutputPortSettingsChange { NONE = 0, AWAITING_DISABLED = 1, AWAITING_ENABLED = 2 };

  const char *mLogTag;
  bool mDecoderInitialized = false;
  bool mSignalledError = false;
  OutputPortSettingsChange mOutputPortSettingsChange = NONE;
  // End of stream taken from port 0: what the codec holds is being handed out.
  bool mEndOfStreamPending = false;
  OMX_TICKS mEndOfStreamTimestamp = 0;

  // Opens the codec with the first buffer, with its data as the codec's
  // configuration when it is flagged as such.
  bool openDecoder(OMX_BUFFERHEADERTYPE *in, bool config);
  // One step of the loop with input at hand; false when the loop must stop.
  bool decodeInput(std::list<BufferInfo *> &inQueue, std::list<BufferInfo *> &outQueue);
  // One step of the end-of-stream drain; false when the loop must stop.
  bool drainStep(std::list<BufferInfo *> &outQueue);
  bool waitingForReconfiguration() const;
  void returnInput(std::list<BufferInfo *> &queue);
  void returnOutput(std::list<BufferInfo *> &queue, int size, OMX_U32 flags);
};

}  // namespace android

#endif
