// The decode loop both decoder components share.
#include "SoftQiroDecoder.h"

#include <android/log.h>
#include <media/stagefright/omx/QiroOMXExtensions.h>

#include <algorithm>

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
  // Each output buffer holds whole pictures or whole sample frames.
  out->nFlags = flags | (size > 0 ? OMX_BUFFERFLAG_ENDOFFRAME : 0);
  info->mOwnedByUs = false;
  notifyFillBufferDone(out);
}

bool SoftQiroDecoder::openDecoder(OMX_BUFFERHEADERTYPE *in, bool config) {
  int configSize = config ? static_cast<int>(in->nFilledLen) : 0;
  unsigned char *configData = config ? in->pBuffer + in->nOffset : nullptr;
  __android_log_print(ANDROID_LOG_VERBOSE, mLogTag, "initDecoder vol_size %d ", configSize);
  if (mDecoderInitialized) resetDecoder();
  mDecoderInitialized = false;
  mReopenOnConfig = false;
  if (initDecoder(configData, configSize) != 0) {
    __android_log_print(ANDROID_LOG_WARN, mLogTag, "initDecoder failed. Unsupported content?");
    notify(OMX_EventError, OMX_ErrorUndefined, 0, nullptr);
    mSignalledError = true;
    mConfig.clear();
    return false;
  }
  mConfig.assign(configData, configData + configSize);
  mDecoderInitialized = true;
  return true;
}

bool SoftQiroDecoder::prepareCodec(std::list<BufferInfo *> &inQueue, bool *consumed) {
  *consumed = false;
  OMX_BUFFERHEADERTYPE *in = inQueue.front()->mHeader;
  if ((in->nFlags & OMX_BUFFERFLAG_CODECCONFIG) == 0) {
    return mDecoderInitialized || openDecoder(in, false);
  }
  // A configuration interrupts a picture still coming in pieces.
  if (mJoined.collecting) dropJoined();
  const unsigned char *data = in->pBuffer + in->nOffset;
  bool same = mDecoderInitialized && !mReopenOnConfig && mConfig.size() == in->nFilledLen &&
              std::equal(mConfig.begin(), mConfig.end(), data);
  // A new configuration (another stream, or the same one after the client
  // set port 0 up again) reopens the codec with it.
  if (!same && !openDecoder(in, true)) return false;
  // Pictures sent along with the configuration are decoded, from here on
  // as data; the configuration alone is the codec's already.
  if (configCarriesPictures(data, static_cast<int>(in->nFilledLen))) {
    in->nFlags &= ~OMX_BUFFERFLAG_CODECCONFIG;
  } else {
    returnInput(inQueue);
    *consumed = true;
  }
  return true;
}

void SoftQiroDecoder::dropJoined() {
  mJoined.data.clear();
  mJoined.data.shrink_to_fit();
  mJoined.offset = 0;
  mJoined.collecting = mJoined.complete = mJoined.tooLarge = false;
}

bool SoftQiroDecoder::joinPiece(std::list<BufferInfo *> &inQueue) {
  OMX_BUFFERHEADERTYPE *in = inQueue.front()->mHeader;
  // A piece lacks OMX_BUFFERFLAG_ENDOFFRAME and fills its buffer to the end:
  // a client that never sets the flag sends whole pictures in buffers it
  // does not fill.
  bool piece = (in->nFlags & (OMX_BUFFERFLAG_ENDOFFRAME | OMX_BUFFERFLAG_EOS |
                              OMX_BUFFERFLAG_CODECCONFIG)) == 0 &&
               in->nFilledLen > 0 && in->nOffset + in->nFilledLen == in->nAllocLen;
  if (!piece && !mJoined.collecting) return false;
  if (!mJoined.collecting) {
    mJoined.collecting = true;
    mJoined.time = in->nTimeStamp;
    mJoined.flags = in->nFlags;
  }
  if (!mJoined.tooLarge && in->nFilledLen > kMaxJoinedSize - mJoined.data.size()) {
    __android_log_print(ANDROID_LOG_ERROR, mLogTag,
                        "a picture of more than %zu bytes in pieces: dropped", kMaxJoinedSize);
    mJoined.tooLarge = true;
    mJoined.data.clear();
    mJoined.data.shrink_to_fit();
  }
  if (!mJoined.tooLarge) {
    const unsigned char *data = in->pBuffer + in->nOffset;
    mJoined.data.insert(mJoined.data.end(), data, data + in->nFilledLen);
  }
  in->nOffset += in->nFilledLen;
  in->nFilledLen = 0;
  if (!piece) {
    // The last piece: it goes back once the joined picture is decoded, so
    // that an end of stream it carries comes after it.
    if (mJoined.tooLarge) {
      dropJoined();
    } else {
      mJoined.collecting = false;
      mJoined.complete = true;
    }
    return false;
  }
  returnInput(inQueue);
  return true;
}

void SoftQiroDecoder::resetDecoder() {
  reset();
  dropHeldOutput();
}

bool SoftQiroDecoder::decodeInput(std::list<BufferInfo *> &inQueue,
                                  std::list<BufferInfo *> &outQueue) {
  bool consumed = false;
  if (!prepareCodec(inQueue, &consumed)) return false;
  if (consumed || joinPiece(inQueue)) return true;

  OMX_BUFFERHEADERTYPE *in = inQueue.front()->mHeader;
  // What is decoded: the joined picture, or the input buffer itself.
  bool joined = mJoined.complete;
  unsigned char *data = joined ? mJoined.data.data() + mJoined.offset : in->pBuffer + in->nOffset;
  size_t left = joined ? mJoined.data.size() - mJoined.offset : in->nFilledLen;
  OMX_U32 &flags = joined ? mJoined.flags : in->nFlags;
  OMX_TICKS time = joined ? mJoined.time : in->nTimeStamp;

  bool discontinuity = (flags & OMX_BUFFERFLAG_DISCONTINUITY) != 0;
  if (discontinuity) {
    resetDecoder();
    flags &= ~OMX_BUFFERFLAG_DISCONTINUITY;  // once, even if the data is decoded further
  }
  if (left > 0) {
    setInputKeyFrame((flags & OMX_BUFFERFLAG_SYNCFRAME) != 0);
    OMX_BUFFERHEADERTYPE *out = outQueue.empty() ? nullptr : outQueue.front()->mHeader;
    Decoded d = decodeInto(data, static_cast<int>(left), time, discontinuity, out);
    if (d.consumed > 0) left -= std::min(left, static_cast<size_t>(d.consumed));
    if (d.consumed < 0 || (d.consumed == 0 && d.outSize == 0 && !outputWaiting())) {
      __android_log_print(ANDROID_LOG_ERROR, mLogTag, "failed to decode a buffer of %zu bytes",
                          left);
      left = 0;
    }
    if (d.outSize > 0) returnOutput(outQueue, d.outSize, 0);
  }
  if (joined) {
    mJoined.offset = mJoined.data.size() - left;
    if (left == 0) dropJoined();
  } else {
    in->nOffset += in->nFilledLen - static_cast<OMX_U32>(left);
    in->nFilledLen = static_cast<OMX_U32>(left);
  }
  if (in->nFilledLen == 0 && !mJoined.complete) returnInput(inQueue);
  // After a settings event nothing more goes out until port 1 is set up
  // again; without output buffers, decoding stops at the first output.
  return outputSettled() && !(outQueue.empty() && outputWaiting());
}

bool SoftQiroDecoder::drainStep(std::list<BufferInfo *> &outQueue) {
  OMX_BUFFERHEADERTYPE *out = outQueue.front()->mHeader;
  int size = mDecoderInitialized ? drainInto(out) : 0;
  if (size > 0) {
    returnOutput(outQueue, size, 0);
    return outputSettled();
  }
  if (!outputSettled()) return false;
  out->nTimeStamp = mEndOfStreamTimestamp;
  returnOutput(outQueue, 0, OMX_BUFFERFLAG_EOS);
  mEndOfStreamPending = false;
  return true;
}

void SoftQiroDecoder::onQueueFilled(OMX_U32 /*portIndex*/) {
  if (mSignalledError || !outputSettled()) return;
  std::list<BufferInfo *> &inQueue = getPortQueue(0);
  std::list<BufferInfo *> &outQueue = getPortQueue(1);

  for (;;) {
    bool goOn;
    if (outQueue.empty()) {
      // Port 1 disabled (the standard's way for a client to learn the
      // output format first): the stream is decoded up to its first output,
      // which is kept, and the format is announced.
      if (editPortInfo(1)->mDef.bEnabled) return;
      if (!outputWaiting() && !mEndOfStreamPending && !inQueue.empty()) {
        goOn = decodeInput(inQueue, outQueue);
        if (goOn && !mSignalledError) continue;
      }
      if (!mSignalledError && outputSettled() && (outputWaiting() || mEndOfStreamPending)) {
        portSettingsChanged();
      }
      return;
    }
    if (mEndOfStreamPending) {
      goOn = drainStep(outQueue);
    } else if (outputWaiting()) {
      // Output held back for lack of room, or for the reconfiguration,
      // goes out as soon as there is room, not when the next input arrives.
      Decoded d = decodeInto(nullptr, 0, 0, false, outQueue.front()->mHeader);
      if (d.outSize > 0) returnOutput(outQueue, d.outSize, 0);
      goOn = d.outSize > 0 && outputSettled();
    } else if (!inQueue.empty()) {
      goOn = decodeInput(inQueue, outQueue);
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
  // hand out, and with it the end of stream. After a flush a codec that
  // could not be opened is tried again.
  mSignalledError = false;
  if (portIndex == 0) dropJoined();
  if (portIndex == 0 && !mEndOfStreamPending) {
    if (mDecoderInitialized) resetDecoder();
    return;
  }
  if (portIndex != 1 || !mEndOfStreamPending) return;
  mEndOfStreamPending = false;
  if (mDecoderInitialized) resetDecoder();
}

void SoftQiroDecoder::onStateReached(OMX_STATETYPE state) {
  if (state != OMX_StateLoaded) return;
  // Back in Loaded: the next stream is another one. The codec is opened
  // afresh from its first buffer.
  if (mDecoderInitialized) deinitDecoder();
  mDecoderInitialized = false;
  mSignalledError = false;
  mReopenOnConfig = false;
  mConfig.clear();
  dropJoined();
  dropHeldOutput();
  mEndOfStreamPending = false;
  mOutputPortSettingsChange = NONE;
  restartStream();
}

void SoftQiroDecoder::onPortEnableCompleted(OMX_U32 portIndex, bool enabled) {
  if (portIndex == 0) {
    // Port 0 set up again: a new stream may follow, whose configuration
    // reopens the codec; pieces of the old one are gone.
    dropJoined();
    if (enabled) {
      mSignalledError = false;
      mReopenOnConfig = true;
    }
    return;
  }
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

OMX_ERRORTYPE SoftQiroDecoder::internalSetParameter(OMX_INDEXTYPE index, const OMX_PTR params) {
  if (static_cast<OMX_U32>(index) == static_cast<OMX_U32>(OMX_IndexParamVendorCodecTag)) {
    const auto *tag = static_cast<const OMX_PARAM_VENDOR_CODECTAG *>(params);
    if (tag->nPortIndex != 0) return OMX_ErrorBadPortIndex;
    if (isOpen()) return OMX_ErrorIncorrectStateOperation;
    setCodecTag(tag->nCodecTag);
    return OMX_ErrorNone;
  }
  return SimpleSoftOMXComponent::internalSetParameter(index, params);
}

}  // namespace android
