// The decode machinery both decoder components share: the codec opened from
// the first buffer (and again for a new configuration), pictures split over
// several input buffers joined, the decode loop over the two port queues,
// the drain at end of stream, discontinuities, flushes and the
// reconfiguration of port 1 when the output format changes or the client
// left port 1 disabled to learn it. A component adds its formats and
// parameters, turns one buffer into output, and stamps it.
#ifndef QIRO_FFMPEG_SOFTQIRODECODER_H
#define QIRO_FFMPEG_SOFTQIRODECODER_H

#include <media/stagefright/omx/SimpleSoftOMXComponent.h>

#include <vector>

#include "FfmpegDecoder.h"

namespace android {

class SoftQiroDecoder : public SimpleSoftOMXComponent, public FfmpegDecoder {
 protected:
  // What both components take the same way (the container's codec tag), then
  // the framework's own parameters.
  OMX_ERRORTYPE internalSetParameter(OMX_INDEXTYPE index, const OMX_PTR params) override;
  // Messages go to the platform log under `logTag`.
  SoftQiroDecoder(const char *name, const char *logTag, const OMX_CALLBACKTYPE *callbacks,
                  OMX_PTR appData, OMX_COMPONENTTYPE **component);

  // What one decode call did.
  struct Decoded {
    int consumed = 0;  // input bytes taken; negative: the codec rejected the rest
    int outSize = 0;   // bytes written to the output buffer, stamped by the component
  };

  // The smallest input buffer a client may choose: a coded picture larger
  // than its buffers comes in pieces and is joined.
  static constexpr OMX_U32 kMinInputBufferSize = 1024;
  // The largest picture or packet joined from pieces; a larger one is
  // dropped.
  static constexpr size_t kMaxJoinedSize = 32u << 20;

  // Decodes from `data` (null and 0: only hands out what the codec holds)
  // into `out`, setting its time stamp when it writes output. With no `out`
  // (port 1 disabled) it decodes and keeps the first output for later.
  virtual Decoded decodeInto(unsigned char *data, int size, OMX_TICKS inputTime,
                             bool discontinuity, OMX_BUFFERHEADERTYPE *out) = 0;
  // End of stream: the next output the codec still holds, if any.
  virtual int drainInto(OMX_BUFFERHEADERTYPE *out) = 0;
  // Output decoded but not handed out yet, in the codec or the component.
  virtual bool outputWaiting() const { return hasPendingOutput(); }
  // The codec's state was discarded: output the component keeps goes too.
  virtual void dropHeldOutput() {}
  // Back in Loaded: the next stream starts afresh.
  virtual void restartStream() {}

  // The output format changed, or the client waits to learn it: port 1 is
  // reconfigured by the client before any more output goes out.
  void portSettingsChanged();
  // Whether the client is told of the output format and no output waits
  // for a reconfiguration of port 1.
  bool outputSettled() const { return mOutputPortSettingsChange == NONE; }

  // The standard role of the component's codec, if it has one.
  const char *role(OMX_U32 index) const override;

  void onQueueFilled(OMX_U32 portIndex) override;
  void onPortFlushCompleted(OMX_U32 portIndex) override;
  void onPortEnableCompleted(OMX_U32 portIndex, bool enabled) override;
  void onStateReached(OMX_STATETYPE state) override;

 private:
  enum OutputPortSettingsChange { NONE = 0, AWAITING_DISABLED = 1, AWAITING_ENABLED = 2 };

  const char *mLogTag;
  bool mDecoderInitialized = false;
  bool mSignalledError = false;
  OutputPortSettingsChange mOutputPortSettingsChange = NONE;
  // End of stream taken from port 0: what the codec holds is being handed out.
  bool mEndOfStreamPending = false;
  OMX_TICKS mEndOfStreamTimestamp = 0;
  // The configuration the codec was opened with, and whether the next
  // configuration buffer reopens it whatever it holds (after port 0 was
  // enabled again).
  std::vector<unsigned char> mConfig;
  bool mReopenOnConfig = false;
  // Pieces of one picture (or packet) joined until its last piece: the
  // first piece's time stamp and flags go with it.
  struct Joined {
    std::vector<unsigned char> data;
    size_t offset = 0;
    OMX_TICKS time = 0;
    OMX_U32 flags = 0;
    bool collecting = false;  // pieces arrive
    bool complete = false;    // the last piece is in: decode it
    bool tooLarge = false;    // over kMaxJoinedSize: dropped with its pieces
  } mJoined;

  // Opens (or reopens) the codec, with the buffer's data as the codec's
  // configuration when `config` is set.
  bool openDecoder(OMX_BUFFERHEADERTYPE *in, bool config);
  // Opens or reopens the codec as the head input asks. False when the loop
  // must stop; *consumed when the buffer has been handed back.
  bool prepareCodec(std::list<BufferInfo *> &inQueue, bool *consumed);
  // Takes the head input as a piece of a picture; true when it was one.
  bool joinPiece(std::list<BufferInfo *> &inQueue);
  void dropJoined();
  // Discards the codec's state and what the component keeps of it.
  void resetDecoder();
  // One step of the loop with input at hand (no output buffer: port 1 is
  // disabled and the output is kept); false when the loop must stop.
  bool decodeInput(std::list<BufferInfo *> &inQueue, std::list<BufferInfo *> &outQueue);
  // One step of the end-of-stream drain; false when the loop must stop.
  bool drainStep(std::list<BufferInfo *> &outQueue);
  void returnInput(std::list<BufferInfo *> &queue);
  void returnOutput(std::list<BufferInfo *> &queue, int size, OMX_U32 flags);
};

}  // namespace android

#endif
