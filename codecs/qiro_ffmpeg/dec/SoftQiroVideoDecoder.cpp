// The video decoder component.
#include "SoftQiroVideoDecoder.h"

#define LOG_NDEBUG 0
#define LOG_TAG "SoftQiroVideoDecoder"
#include <log/log.h>

#include <OMX_Video.h>
#include <media/stagefright/MediaDefs.h>
#include <media/stagefright/omx/QiroOMXExtensions.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace android {

namespace {

constexpr int32_t kMaxDimension = 16384;

int32_t alignTo16(int32_t x) { return (x + 15) & ~15; }

template <typename T>
void initStruct(T *p) {
  std::memset(p, 0, sizeof(*p));
  p->nSize = sizeof(*p);
  p->nVersion.s.nVersionMajor = 1;
}

int defaultThreads() {
  long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  return static_cast<int>(std::clamp(cpus, 1L, 4L));
}

}  // namespace

SoftQiroVideoDecoder::SoftQiroVideoDecoder(const char *name, const OMX_CALLBACKTYPE *callbacks,
                                           OMX_PTR appData, OMX_COMPONENTTYPE **component)
    : SimpleSoftOMXComponent(name, callbacks, appData, component), FfmpegDecoder(name),
      mThreads(defaultThreads()) {
  initPorts();
}

SoftQiroVideoDecoder::~SoftQiroVideoDecoder() {
  // Stop the component's thread before the decoder goes away under it.
  prepareForDestruction();
  if (mDecoderInitialized) deinitDecoder();
}

void SoftQiroVideoDecoder::initPorts() {
  OMX_PARAM_PORTDEFINITIONTYPE def;
  initStruct(&def);
  def.nPortIndex = 0;
  def.eDir = OMX_DirInput;
  def.nBufferCountMin = def.nBufferCountActual = 4;
  def.nBufferSize = 8192;
  def.bEnabled = OMX_TRUE;
  def.bPopulated = OMX_FALSE;
  def.eDomain = OMX_PortDomainVideo;
  def.format.video.cMIMEType = const_cast<char *>(mMimeType);
  def.format.video.nFrameWidth = def.format.video.nStride = mWidth;
  def.format.video.nFrameHeight = def.format.video.nSliceHeight = mHeight;
  def.format.video.eCompressionFormat = OMX_VIDEO_CodingAutoDetect;
  def.format.video.eColorFormat = OMX_COLOR_FormatUnused;
  def.nBufferAlignment = 1;
  addPort(def);

  initStruct(&def);
  def.nPortIndex = 1;
  def.eDir = OMX_DirOutput;
  def.nBufferCountMin = def.nBufferCountActual = 2;
  def.nBufferSize = mHeight * mWidth * 3 / 2;
  def.bEnabled = OMX_TRUE;
  def.bPopulated = OMX_FALSE;
  def.eDomain = OMX_PortDomainVideo;
  def.format.video.cMIMEType = const_cast<char *>(MEDIA_MIMETYPE_VIDEO_RAW);
  def.format.video.nFrameWidth = def.format.video.nStride = mWidth;
  def.format.video.nFrameHeight = def.format.video.nSliceHeight = mHeight;
  def.format.video.eCompressionFormat = OMX_VIDEO_CodingUnused;
  def.format.video.eColorFormat = OMX_COLOR_FormatYUV420Planar;
  def.nBufferAlignment = 2;
  addPort(def);
}

void SoftQiroVideoDecoder::initDecodeParam() {
  mCodecContext->width = mWidth;
  mCodecContext->height = mHeight;
  mCodecContext->skip_frame = AVDISCARD_NONREF;
}

// --- parameters -------------------------------------------------------------

OMX_ERRORTYPE SoftQiroVideoDecoder::internalGetParameter(OMX_INDEXTYPE index, OMX_PTR params) {
  switch (static_cast<OMX_U32>(index)) {
    case OMX_IndexParamVideoPortFormat: {
      auto *format = static_cast<OMX_VIDEO_PARAM_PORTFORMATTYPE *>(params);
      if (format->nPortIndex > 1) return OMX_ErrorUndefined;
      if (format->nIndex != 0) return OMX_ErrorNoMore;
      if (format->nPortIndex == 0) {
        format->eCompressionFormat = OMX_VIDEO_CodingAutoDetect;
        format->eColorFormat = OMX_COLOR_FormatUnused;
      } else {
        format->eCompressionFormat = OMX_VIDEO_CodingUnused;
        format->eColorFormat = OMX_COLOR_FormatYUV420Planar;
      }
      format->xFramerate = 0;
      return OMX_ErrorNone;
    }
    case OMX_IndexParamVideoProfileLevelQuerySupported: {
      auto *level = static_cast<OMX_VIDEO_PARAM_PROFILELEVELTYPE *>(params);
      if (level->nPortIndex != 0) {
        ALOGE("Invalid port index: %ld", static_cast<long>(level->nPortIndex));
      }
      return OMX_ErrorUnsupportedIndex;
    }
    default:
      return SimpleSoftOMXComponent::internalGetParameter(index, params);
  }
}

OMX_ERRORTYPE SoftQiroVideoDecoder::internalSetParameter(OMX_INDEXTYPE index,
                                                         const OMX_PTR params) {
  switch (static_cast<OMX_U32>(index)) {
    case OMX_IndexParamStandardComponentRole:
      return OMX_ErrorNone;
    case OMX_IndexParamVideoPortFormat: {
      const auto *format = static_cast<const OMX_VIDEO_PARAM_PORTFORMATTYPE *>(params);
      if (format->nPortIndex > 1) return OMX_ErrorUndefined;
      if (format->nIndex != 0) return OMX_ErrorNoMore;
      return OMX_ErrorNone;
    }
    case OMX_IndexParamPortDefinition: {
      const auto *def = static_cast<const OMX_PARAM_PORTDEFINITIONTYPE *>(params);
      OMX_U32 width = def->format.video.nFrameWidth;
      OMX_U32 height = def->format.video.nFrameHeight;
      ALOGV("index %d mWidth %d mHeight %d ", static_cast<int>(def->nPortIndex),
            static_cast<int>(width), static_cast<int>(height));
      if (def->nPortIndex == 0 && width != 0 && height != 0) {
        if (width > kMaxDimension || height > kMaxDimension) {
          ALOGE("picture size %lux%lu refused", static_cast<unsigned long>(width),
                static_cast<unsigned long>(height));
          return OMX_ErrorBadParameter;
        }
        mWidth = static_cast<int32_t>(width);
        mHeight = static_cast<int32_t>(height);
        updatePortDefinitions();
      }
      return SimpleSoftOMXComponent::internalSetParameter(index, params);
    }
    case static_cast<OMX_U32>(OMX_IndexParamVendorWmvVersion): {
      const auto *wmv = static_cast<const OMX_PARAM_VENDOR_WMVVERSION *>(params);
      mMimeType = wmv->nWmvVersion == 1 ? QIRO_MEDIA_MIMETYPE_VIDEO_VC1
                                        : QIRO_MEDIA_MIMETYPE_VIDEO_WMV3;
      return OMX_ErrorNone;
    }
    case static_cast<OMX_U32>(OMX_IndexParamVendorDecoderThreads): {
      const auto *threads = static_cast<const OMX_PARAM_VENDOR_DECODERTHREADS *>(params);
      if (threads->nPortIndex != 0) return OMX_ErrorUndefined;
      if (mDecoderInitialized) return OMX_ErrorIncorrectStateOperation;
      mThreads = threads->nThreads == 0 ? defaultThreads()
                                        : static_cast<int>(std::min<OMX_U32>(threads->nThreads, 16));
      return OMX_ErrorNone;
    }
    default:
      return SimpleSoftOMXComponent::internalSetParameter(index, params);
  }
}

OMX_ERRORTYPE SoftQiroVideoDecoder::getConfig(OMX_INDEXTYPE index, OMX_PTR params) {
  std::lock_guard<std::recursive_mutex> guard(callLock());
  size_t need = minimumParamSize(index);
  OMX_U32 size;
  std::memcpy(&size, params, sizeof(size));
  if (need != 0 && size < need) return OMX_ErrorBadParameter;
  if (index != OMX_IndexConfigCommonOutputCrop) return OMX_ErrorUnsupportedIndex;
  auto *rect = static_cast<OMX_CONFIG_RECTTYPE *>(params);
  if (rect->nPortIndex != 1) return OMX_ErrorUndefined;
  mCropRight = mWidth - 1;
  mCropBottom = mHeight - 1;
  rect->nLeft = mCropLeft;
  rect->nTop = mCropTop;
  rect->nWidth = static_cast<OMX_U32>(mCropRight - mCropLeft + 1);
  rect->nHeight = static_cast<OMX_U32>(mCropBottom - mCropTop + 1);
  return OMX_ErrorNone;
}

void SoftQiroVideoDecoder::updatePortDefinitions() {
  OMX_PARAM_PORTDEFINITIONTYPE *def = &editPortInfo(0)->mDef;
  def->format.video.nFrameWidth = mWidth;
  def->format.video.nStride = mWidth;
  def->format.video.nFrameHeight = mHeight;
  def->format.video.nSliceHeight = mHeight;

  int32_t width2 = (mWidth + 1) & ~1;
  def = &editPortInfo(1)->mDef;
  def->format.video.nFrameWidth = width2;
  def->format.video.nStride = width2;
  def->format.video.nFrameHeight = mHeight;
  def->format.video.nSliceHeight = mHeight;
  def->nBufferSize =
      static_cast<OMX_U32>(static_cast<int64_t>(alignTo16(mHeight)) * 3 * alignTo16(width2) / 2);
}

void SoftQiroVideoDecoder::portSettingsChanged() {
  updatePortDefinitions();
  notify(OMX_EventPortSettingsChanged, 1, 0, nullptr);
  mOutputPortSettingsChange = AWAITING_DISABLED;
}

bool SoftQiroVideoDecoder::noteSize(int width, int height) {
  if (width == mWidth && height == mHeight) return false;
  mWidth = width;
  mHeight = height;
  portSettingsChanged();
  ALOGV("portSettingsChanged");
  return true;
}

// --- buffers ----------------------------------------------------------------

void SoftQiroVideoDecoder::returnInput(std::list<BufferInfo *> &queue) {
  BufferInfo *info = queue.front();
  queue.pop_front();
  info->mOwnedByUs = false;
  notifyEmptyBufferDone(info->mHeader);
}

void SoftQiroVideoDecoder::deliverOutput(std::list<BufferInfo *> &queue, OMX_U32 size,
                                         OMX_U32 flags, OMX_TICKS ts) {
  BufferInfo *info = queue.front();
  queue.pop_front();
  OMX_BUFFERHEADERTYPE *header = info->mHeader;
  header->nFilledLen = size;
  header->nOffset = 0;
  header->nFlags = flags;
  header->nTimeStamp = ts;
  info->mOwnedByUs = false;
  notifyFillBufferDone(header);
}

bool SoftQiroVideoDecoder::drainAtEndOfStream(std::list<BufferInfo *> &outQueue) {
  while (!outQueue.empty()) {
    OMX_BUFFERHEADERTYPE *out = outQueue.front()->mHeader;
    int width = mWidth, height = mHeight, outSize = 0;
    bool got = mDecoderInitialized &&
               drainVideoFrame(out->pBuffer, static_cast<int>(out->nAllocLen), &outSize, &width,
                               &height);
    bool changed = (got || hasPendingPicture()) && noteSize(width, height);
    if (got) {
      deliverOutput(outQueue, static_cast<OMX_U32>(outSize), 0, outputTimestamp());
      if (changed) return false;
      continue;
    }
    if (hasPendingPicture()) return false;  // delivered after the reconfiguration
    deliverOutput(outQueue, 0, OMX_BUFFERFLAG_EOS, mEndOfStreamTimestamp);
    mEndOfStreamPending = false;
    return true;
  }
  return false;
}

void SoftQiroVideoDecoder::onQueueFilled(OMX_U32 /*portIndex*/) {
  if (mSignalledError || mOutputPortSettingsChange != NONE) return;
  std::list<BufferInfo *> &inQueue = getPortQueue(0);
  std::list<BufferInfo *> &outQueue = getPortQueue(1);

  while (!outQueue.empty()) {
    if (mEndOfStreamPending) {
      drainAtEndOfStream(outQueue);
      return;
    }
    if (inQueue.empty()) return;
    OMX_BUFFERHEADERTYPE *in = inQueue.front()->mHeader;
    OMX_BUFFERHEADERTYPE *out = outQueue.front()->mHeader;

    if ((in->nFlags & OMX_BUFFERFLAG_EOS) != 0) {
      // The payload of an end-of-stream buffer is not decoded; what the
      // codec still holds goes out before the empty end-of-stream output.
      mEndOfStreamTimestamp = in->nTimeStamp;
      returnInput(inQueue);
      mEndOfStreamPending = true;
      continue;
    }

    unsigned char *data = in->pBuffer + in->nOffset;
    if (!mDecoderInitialized) {
      bool config = (in->nFlags & OMX_BUFFERFLAG_CODECCONFIG) != 0;
      int configSize = config ? static_cast<int>(in->nFilledLen) : 0;
      ALOGV("initDecoder vol_size %d ", configSize);
      setThreadCount(mThreads);
      if (initDecoder(config ? data : nullptr, configSize) != 0) {
        ALOGW("initDecoder failed. Unsupported content?");
        notify(OMX_EventError, OMX_ErrorUndefined, 0, nullptr);
        mSignalledError = true;
        return;
      }
      mDecoderInitialized = true;
      if (config) {
        returnInput(inQueue);
        continue;
      }
    }

    if ((in->nFlags & OMX_BUFFERFLAG_DISCONTINUITY) != 0) {
      reset();
      in->nFlags &= ~OMX_BUFFERFLAG_DISCONTINUITY;  // once, even if the buffer is decoded further
    }

    int width = mWidth, height = mHeight, outSize = 0;
    setInputTimestamp(in->nTimeStamp);
    int n = decodeVideoFrame(data, static_cast<int>(in->nFilledLen), out->pBuffer,
                             static_cast<int>(out->nAllocLen), &outSize, &width, &height);
    if (n < 0) ALOGE("failed to decode video frame.");
    bool changed = (n > 0 || outSize > 0 || hasPendingPicture()) && noteSize(width, height);

    if (n > 0) {
      in->nOffset += static_cast<OMX_U32>(n);
      in->nFilledLen -= static_cast<OMX_U32>(n);
    }
    // Nothing consumed but a held picture handed out: the data is decoded
    // in the next pass.
    if (n < 0 || (n == 0 && outSize == 0) || in->nFilledLen == 0) returnInput(inQueue);
    if (outSize > 0) deliverOutput(outQueue, static_cast<OMX_U32>(outSize), 0, outputTimestamp());
    // A picture too large for these buffers waits for the reconfiguration.
    if (changed && hasPendingPicture()) return;
  }
}

void SoftQiroVideoDecoder::onPortFlushCompleted(OMX_U32 /*portIndex*/) {
  // The codec's state is kept; a flush only drops an unfinished end of stream.
  mEndOfStreamPending = false;
}

void SoftQiroVideoDecoder::onPortEnableCompleted(OMX_U32 portIndex, bool enabled) {
  if (portIndex != 1) return;
  switch (mOutputPortSettingsChange) {
    case NONE:
      break;
    case AWAITING_DISABLED:
      if (!enabled) {
        mOutputPortSettingsChange = AWAITING_ENABLED;
      } else {
        ALOGW("port 1 enabled while awaiting its disable: ignored");
      }
      break;
    case AWAITING_ENABLED:
      if (enabled) {
        mOutputPortSettingsChange = NONE;
      } else {
        ALOGW("port 1 disabled while awaiting its enable: ignored");
      }
      break;
  }
}

}  // namespace android

extern "C" __attribute__((visibility("default"))) android::SoftOMXComponent *createSoftOMXComponent(
    const char *name, const OMX_CALLBACKTYPE *callbacks, OMX_PTR appData,
    OMX_COMPONENTTYPE **component) {
  return new android::SoftQiroVideoDecoder(name, callbacks, appData, component);
}
