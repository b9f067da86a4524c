// The decode loop both decoder components share.
#include "SoftQiroDecoder.h"

#include <android/log.h>
#include <media/stagefright/omx/QiroOMXExtensions.h>

#include "CodecCatalogue.h"

namespace android {

SoftQiroDecoder::SoftQiroDecoder(const char *name, const char *logTag,
                                 const OMX_CALLBACKTYPE *callbacks, OMX_PTR appData,
                                 OMX_COMPONENTTYPE **component)
    : SimpleSoftOMXComponent(name, callbacks, appData, component), FfmpegDecoder(name),
      mLogTag(logTag) {}

const char *SoftQiroDecoder::role(OMX_U32 index) const {
  return index == 0 ? standardComponentRole(name()) : nullptr;
}

void SoftQiroDecoder::portSettingsChanged() {
  notify(OMX_EventPortSettingsChanged, 1, 0, nullptr);
  // A port the client has already disabled only needs enabling again.
  const PortInfo *out = editPortInfo(1);
  bool disabled = !out->mDef.bEnabled && out->mTransition != PortInfo::DISABLING;
  mOutputPortSettingsChange = disabled ? AWAITING_ENABLED : AWAITING_DISABLED;
}

bool SoftQiroDecoder::waitingForReconfiguration() const {
  return mOutputPortSettingsChange != NONE && hasPendingOutput();
}

void SoftQiroDecoder::returnInput(std::list<BufferInfo *> &queue) {
  BufferInfo *info = queue.front();
  queue.pop_front();
  OMX_BUFFERHEADERTYPE *in = info->mHeader;
  if ((in->nFlags & OMX_BUFFERFLAG_EOS) != 0) {
    // What the codec holds goes out before the empty end-of-stream output.
    mEndOfStreamPending = true;
    mEndOfStreamTimestamp = in->nTimeStamp;
  }
  info->mOwnedByUs = false;
  notifyEmptyBufferDone(in);
}

void SoftQiroDecoder::returnOutput(std::list<BufferInfo *> &queue, int size, OMX_U32 flags) {
  BufferInfo *info = queue.front();
  queue.pop_front();
  OMX_BUFFERHEADERTYPE *out = info->mHeader;
  out->nOffset = 0;
  out->nFilledLen = static_cast<OMX_U32>(size);
  out->nFlags = flags;
  info->mOwnedByUs = false;
  notifyFillBufferDone(out);
}

bool SoftQiroDecoder::openDecoder(OMX_BUFFERHEADERTYPE *in, bool config) {
  int configSize = config ? static_cast<int>(in->nFilledLen) : 0;
  __android_log_print(ANDROID_LOG_VERBOSE, mLogTag, "initDecoder vol_size %d ", configSize);
  if (initDecoder(config ? in->pBuffer + in->nOffset : nullptr, configSize) != 0) {
    __android_log_print(ANDROID_LOG_WARN, mLogTag, "initDecoder failed. Unsupported content?");
    notify(OMX_EventError, OMX_ErrorUndefined, 0, nullptr);
    mSignalledError = true;
    return false;
  }
  mDecoderInitialized = true;
  return true;
}

bool SoftQiroDecoder::decodeInput(std::list<BufferInfo *> &inQueue,
                                  std::list<BufferInfo *> &outQueue) {
  OMX_BUFFERHEADERTYPE *in = inQueue.front()->mHeader;
  if (!mDecoderInitialized) {
    bool config = (in->nFlags & OMX_BUFFERFLAG_CODECCONFIG) != 0;
    if (!openDecoder(in, config)) return false;
    // The configuration is the codec's now, and later ones are decoded like
    // data. Pictures sent along with it are decoded too.
    if (config && !configCarriesPictures(in->pBuffer + in->nOffset,
                                         static_cast<int>(in->nFilledLen))) {
      returnInput(inQueue);
      return true;
    }
  }

  bool discontinuity = (in->nFlags & OMX_BUFFERFLAG_DISCONTINUITY) != 0;
  if (discontinuity) {
    reset();
    in->nFlags &= ~OMX_BUFFERFLAG_DISCONTINUITY;  // once, even if the buffer is decoded further
  }
  if (in->nFilledLen == 0) {
    returnInput(inQueue);
    return true;
  }
  setInputKeyFrame((in->nFlags & OMX_BUFFERFLAG_SYNCFRAME) != 0);
  Decoded d = decodeInto(in->pBuffer + in->nOffset, static_cast<int>(in->nFilledLen),
                         in->nTimeStamp, discontinuity, outQueue.front()->mHeader);
  if (d.consumed > 0) {
    in->nOffset += static_cast<OMX_U32>(d.consumed);
    in->nFilledLen -= static_cast<OMX_U32>(d.consumed);
  }
  if (d.consumed < 0 || (d.consumed == 0 && d.outSize == 0 && !hasPendingOutput())) {
    __android_log_print(ANDROID_LOG_ERROR, mLogTag, "failed to decode a buffer of %lu bytes",
                        static_cast<unsigned long>(in->nFilledLen));
    in->nFilledLen = 0;
  }
  if (in->nFilledLen == 0) returnInput(inQueue);
  if (d.outSize > 0) returnOutput(outQueue, d.outSize, 0);
  // Output too large for these buffers waits for the reconfiguration.
  return !waitingForReconfiguration();
}

bool SoftQiroDecoder::drainStep(std::list<BufferInfo *> &outQueue) {
  OMX_BUFFERHEADERTYPE *out = outQueue.front()->mHeader;
  int size = mDecoderInitialized ? drainInto(out) : 0;
  if (size > 0) {
    returnOutput(outQueue, size, 0);
    return !waitingForReconfiguration();
  }
  if (waitingForReconfiguration()) return false;
  out->nTimeStamp = mEndOfStreamTimestamp;
  returnOutput(outQueue, 0, OMX_BUFFERFLAG_EOS);
  mEndOfStreamPending = false;
  return true;
}

void SoftQiroDecoder::onQueueFilled(OMX_U32 /*portIndex*/) {
  if (mSignalledError || mOutputPortSettingsChange != NONE) return;
  std::list<BufferInfo *> &inQueue = getPortQueue(0);
  std::list<BufferInfo *> &outQueue = getPortQueue(1);

  while (!outQueue.empty()) {
    bool goOn;
    if (mEndOfStreamPending) {
      goOn = drainStep(outQueue);
    } else if (!inQueue.empty()) {
      goOn = decodeInput(inQueue, outQueue);
    } else if (hasPendingOutput()) {
      // Output held back for lack of room goes out as soon as there is
      // room, not when the next input arrives.
      Decoded d = decodeInto(nullptr, 0, 0, false, outQueue.front()->mHeader);
      if (d.outSize > 0) returnOutput(outQueue, d.outSize, 0);
      goOn = d.outSize > 0 && !waitingForReconfiguration();
    } else {
      goOn = false;
    }
    if (!goOn || mSignalledError) return;
  }
}

void SoftQiroDecoder::onPortFlushCompleted(OMX_U32 portIndex) {
  // A flush of the input port while data is still coming (a seek) discards
  // the codec's state with the input: what comes next starts elsewhere in
  // the stream, and pictures or samples of the old position must not come
  // out after it. Once the end of stream has been taken, the codec holds
  // only what is owed to the client, and an input flush leaves it. A flush
  // of the output port discards what an end-of-stream drain still had to
  // hand out, and with it the end of stream.
  if (portIndex == 0 && !mEndOfStreamPending) {
    if (mDecoderInitialized) reset();
    return;
  }
  if (portIndex != 1 || !mEndOfStreamPending) return;
  mEndOfStreamPending = false;
  if (mDecoderInitialized) reset();
}

void SoftQiroDecoder::onPortEnableCompleted(OMX_U32 portIndex, bool enabled) {
  if (portIndex != 1) return;
  switch (mOutputPortSettingsChange) {
    case NONE:
      break;
    case AWAITING_DISABLED:
      if (!enabled) {
        mOutputPortSettingsChange = AWAITING_ENABLED;
      } else {
        __android_log_print(ANDROID_LOG_WARN, mLogTag,
                            "port 1 enabled while awaiting its disable: ignored");
      }
      break;
    case AWAITING_ENABLED:
      if (enabled) {
        mOutputPortSettingsChange = NONE;
      } else {
        __android_log_print(ANDROID_LOG_WARN, mLogTag,
                            "port 1 disabled while awaiting its enable: ignored");
      }
      break;
  }
}

}  // namespace android
