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
#include <type_traits>

namespace android {

namespace {

constexpr int32_t kMaxDimension = 16384;

// Rounds up to a multiple of 16 by adding 15 and clearing the low four bits, for example 17
// becomes 32, 16 stays 16 and 0 stays 0.
int32_t alignTo16(int32_t x) { return (x + 15) & ~15; }

// Zeroes an OMX structure and fills in its nSize and major version 1, so the structure arrives
// with the header fields the OMX calls check.
template <typename T>
void initStruct(T *p) {
  std::memset(p, 0, sizeof(*p));
  p->nSize = sizeof(*p);
  p->nVersion.s.nVersionMajor = 1;
}

// Returns the number of online CPUs clamped to 1 through 4: eight cores give 4, and a failed
// sysconf, which returns -1, gives 1.
int defaultThreads() {
  long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  return static_cast<int>(std::clamp(cpus, 1L, 4L));
}

}  // namespace

// The thread count and ports are set here with the initial 352x288 size, so the port definitions
// exist before any client call reads them.
SoftQiroVideoDecoder::SoftQiroVideoDecoder(const char *name, const OMX_CALLBACKTYPE *callbacks,
                                           OMX_PTR appData, OMX_COMPONENTTYPE **component)
    : SoftQiroDecoder(name, LOG_TAG, callbacks, appData, component) {
  setThreadCount(defaultThreads());
  initPorts();
}

SoftQiroVideoDecoder::~SoftQiroVideoDecoder() {
  // Stop the component's thread before the decoder goes away under it.
  prepareForDestruction();
}

// Port 0 takes compressed input in four buffers of the stream's coding, and port 1 gives planar
// YUV 4:2:0 pictures in two buffers.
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
  def.format.video.eCompressionFormat = inputCoding();
  def.format.video.eColorFormat = OMX_COLOR_FormatUnused;
  def.nBufferAlignment = 1;
  addPort(def);
  // This must come after addPort, because editPortInfo(0) reaches the port that addPort just
  // created.
  editPortInfo(0)->mMinBufferSize = kMinInputBufferSize;

  initStruct(&def);
  def.nPortIndex = 1;
  def.eDir = OMX_DirOutput;
  def.nBufferCountMin = def.nBufferCountActual = 2;
  // One 4:2:0 picture is the full luma plane plus two quarter-size chroma planes: 352 * 288 * 3 /
  // 2 = 152064 bytes for the initial size.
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

// The check compares pointer values, not string contents, so mMimeType matches only when it is one
// of these same constants. A null or unmatched type gives OMX_VIDEO_CodingAutoDetect. All four RV
// types share one coding, and WMV1 through WMV3 and VC-1 share another.
OMX_VIDEO_CODINGTYPE SoftQiroVideoDecoder::inputCoding() const {
  const struct {
    const char *const &mime;
    OMX_VIDEO_CODINGTYPE coding;
  } codings[] = {
      {QIRO_MEDIA_MIMETYPE_VIDEO_H264, OMX_VIDEO_CodingAVC},
      {QIRO_MEDIA_MIMETYPE_VIDEO_MPEG4, OMX_VIDEO_CodingMPEG4},
      {QIRO_MEDIA_MIMETYPE_VIDEO_H263, OMX_VIDEO_CodingH263},
      {QIRO_MEDIA_MIMETYPE_VIDEO_MPEG2VIDEO, OMX_VIDEO_CodingMPEG2},
      {QIRO_MEDIA_MIMETYPE_VIDEO_MJPEG, OMX_VIDEO_CodingMJPEG},
      {QIRO_MEDIA_MIMETYPE_VIDEO_RV10, OMX_VIDEO_CodingRV},
      {QIRO_MEDIA_MIMETYPE_VIDEO_RV20, OMX_VIDEO_CodingRV},
      {QIRO_MEDIA_MIMETYPE_VIDEO_RV30, OMX_VIDEO_CodingRV},
      {QIRO_MEDIA_MIMETYPE_VIDEO_RV40, OMX_VIDEO_CodingRV},
      {QIRO_MEDIA_MIMETYPE_VIDEO_WMV1, OMX_VIDEO_CodingWMV},
      {QIRO_MEDIA_MIMETYPE_VIDEO_WMV2, OMX_VIDEO_CodingWMV},
      {QIRO_MEDIA_MIMETYPE_VIDEO_WMV3, OMX_VIDEO_CodingWMV},
      {QIRO_MEDIA_MIMETYPE_VIDEO_VC1, OMX_VIDEO_CodingWMV},
  };
  for (const auto &c : codings) {
    if (mMimeType != nullptr && mMimeType == c.mime) return c.coding;
  }
  return OMX_VIDEO_CodingAutoDetect;
}

// Copies the current size into the codec context before it is opened, so a size set on port 0
// reaches the codec.
void SoftQiroVideoDecoder::initDecodeParam() {
  mCodecContext->width = mWidth;
  mCodecContext->height = mHeight;
  // Pictures no other picture refers to are skipped unless every picture
  // is asked for.
  mCodecContext->skip_frame = mAllPictures ? AVDISCARD_DEFAULT : AVDISCARD_NONREF;
}

// --- parameters -------------------------------------------------------------

OMX_ERRORTYPE SoftQiroVideoDecoder::internalGetParameter(OMX_INDEXTYPE index, OMX_PTR params) {
  switch (static_cast<OMX_U32>(index)) {
    // Each port offers exactly one format, at nIndex 0; any other index gives OMX_ErrorNoMore.
    case OMX_IndexParamVideoPortFormat: {
      auto *format = static_cast<OMX_VIDEO_PARAM_PORTFORMATTYPE *>(params);
      if (format->nPortIndex > 1) return OMX_ErrorBadPortIndex;
      if (format->nIndex != 0) return OMX_ErrorNoMore;
      if (format->nPortIndex == 0) {
        format->eCompressionFormat = inputCoding();
        format->eColorFormat = OMX_COLOR_FormatUnused;
      } else {
        format->eCompressionFormat = OMX_VIDEO_CodingUnused;
        format->eColorFormat = OMX_COLOR_FormatYUV420Planar;
      }
      format->xFramerate = 0;
      return OMX_ErrorNone;
    }
    // The query is always refused; a port other than 0 is only logged and gets the same error.
    case OMX_IndexParamVideoProfileLevelQuerySupported: {
      auto *level = static_cast<OMX_VIDEO_PARAM_PROFILELEVELTYPE *>(params);
      if (level->nPortIndex != 0) {
        ALOGE("Invalid port index: %ld", static_cast<long>(level->nPortIndex));
      }
      return OMX_ErrorUnsupportedIndex;
    }
    default:
      // Other indices are answered by SimpleSoftOMXComponent directly.
      return SimpleSoftOMXComponent::internalGetParameter(index, params);
  }
}

OMX_ERRORTYPE SoftQiroVideoDecoder::internalSetParameter(OMX_INDEXTYPE index,
                                                         const OMX_PTR params) {
  switch (static_cast<OMX_U32>(index)) {
    // The format is checked the same way as in the get call but changes nothing, since each port
    // has only its one format.
    case OMX_IndexParamVideoPortFormat: {
      const auto *format = static_cast<const OMX_VIDEO_PARAM_PORTFORMATTYPE *>(params);
      if (format->nPortIndex > 1) return OMX_ErrorBadPortIndex;
      if (format->nIndex != 0) return OMX_ErrorNoMore;
      return OMX_ErrorNone;
    }
    case OMX_IndexParamPortDefinition: {
      const auto *def = static_cast<const OMX_PARAM_PORTDEFINITIONTYPE *>(params);
      OMX_U32 width = def->format.video.nFrameWidth;
      OMX_U32 height = def->format.video.nFrameHeight;
      ALOGV("index %d mWidth %d mHeight %d ", static_cast<int>(def->nPortIndex),
            static_cast<int>(width), static_cast<int>(height));
      // Only port 0 with both sides nonzero changes the size; a zero side leaves mWidth and
      // mHeight as they are.
      bool resize = def->nPortIndex == 0 && width != 0 && height != 0;
      if (resize && (width > kMaxDimension || height > kMaxDimension)) {
        ALOGE("picture size %lux%lu refused", static_cast<unsigned long>(width),
              static_cast<unsigned long>(height));
        return OMX_ErrorBadParameter;
      }
      // A client that leaves the input buffer size as it read it gets
      // buffers with room for one coded picture, however poorly it
      // compresses; one that sets its own gets it, and a larger picture
      // comes in pieces.
      bool ownInputSize = def->nPortIndex == 0 && def->nBufferSize != editPortInfo(0)->mDef.nBufferSize;
      OMX_ERRORTYPE err = SimpleSoftOMXComponent::internalSetParameter(index, params);
      if (err != OMX_ErrorNone || !resize) return err;
      // A copy of port 1 taken before the update, so the change check below can compare the old
      // definition with the new one.
      OMX_PARAM_PORTDEFINITIONTYPE before = editPortInfo(1)->mDef;
      mWidth = static_cast<int32_t>(width);
      mHeight = static_cast<int32_t>(height);
      updatePortDefinitions();
      OMX_U32 &inputSize = editPortInfo(0)->mDef.nBufferSize;
      if (!ownInputSize) {
        // The input buffer grows to at least one picture of the new size but never shrinks below
        // the size it already had.
        inputSize = std::max(inputSize, static_cast<OMX_U32>(pictureSize(mWidth, mHeight)));
      }
      // Port 1 follows the stream's new size, and a running client learns of
      // it by the event, also when it has disabled port 1 meanwhile. In
      // Loaded it reads the definition when it sets the port up.
      const OMX_PARAM_PORTDEFINITIONTYPE &after = editPortInfo(1)->mDef;
      bool changed = std::memcmp(&before.format.video, &after.format.video,
                                 sizeof(after.format.video)) != 0 ||
                     before.nBufferSize != after.nBufferSize;
      if (changed && currentState() != OMX_StateLoaded) portSettingsChanged();
      return OMX_ErrorNone;
    }
    case static_cast<OMX_U32>(OMX_IndexParamVendorWmvVersion): {
      const auto *wmv = static_cast<const OMX_PARAM_VENDOR_WMVVERSION *>(params);
      // A version of 1 selects VC-1, and any other value selects WMV3.
      mMimeType = wmv->nWmvVersion == 1 ? QIRO_MEDIA_MIMETYPE_VIDEO_VC1
                                        : QIRO_MEDIA_MIMETYPE_VIDEO_WMV3;
      return OMX_ErrorNone;
    }
    case static_cast<OMX_U32>(OMX_IndexParamVendorBitsPerSample): {
      const auto *bits = static_cast<const OMX_PARAM_VENDOR_BITSPERSAMPLE *>(params);
      if (bits->nPortIndex != 0) return OMX_ErrorBadPortIndex;
      // These settings are read when the codec opens, so they are refused once it is open.
      if (isOpen()) return OMX_ErrorIncorrectStateOperation;
      // Values above 64 are capped at 64.
      setBitsPerSample(static_cast<int>(std::min<OMX_U32>(bits->nBitsPerSample, 64)));
      return OMX_ErrorNone;
    }
    case static_cast<OMX_U32>(OMX_IndexParamVendorDecoderThreads): {
      const auto *threads = static_cast<const OMX_PARAM_VENDOR_DECODERTHREADS *>(params);
      if (threads->nPortIndex != 0) return OMX_ErrorBadPortIndex;
      if (isOpen()) return OMX_ErrorIncorrectStateOperation;
      // Zero asks for the CPU-based default; other values are capped at 16, so 32 becomes 16.
      setThreadCount(threads->nThreads == 0
                         ? defaultThreads()
                         : static_cast<int>(std::min<OMX_U32>(threads->nThreads, 16)));
      return OMX_ErrorNone;
    }
    case static_cast<OMX_U32>(OMX_IndexParamVendorAllPictures): {
      const auto *all = static_cast<const OMX_PARAM_VENDOR_ALLPICTURES *>(params);
      if (all->nPortIndex != 0) return OMX_ErrorBadPortIndex;
      if (isOpen()) return OMX_ErrorIncorrectStateOperation;
      // Any nonzero value is true, as in C; read as the integer the client
      // stored, which may lie outside OMX_BOOL's two values.
      std::underlying_type_t<OMX_BOOL> enabled;
      // Copying the bytes reads whatever integer the client stored without loading it as an
      // OMX_BOOL.
      std::memcpy(&enabled, &all->bEnabled, sizeof enabled);
      mAllPictures = enabled != 0;
      return OMX_ErrorNone;
    }
    default:
      return SoftQiroDecoder::internalSetParameter(index, params);
  }
}

// Runs under the component's call lock. Only the output crop on port 1 is answered. The right and
// bottom edges are refreshed from the current size on each call, so for 352x288 with left and top
// at 0 the rectangle is 352 by 288.
OMX_ERRORTYPE SoftQiroVideoDecoder::getConfig(OMX_INDEXTYPE index, OMX_PTR params) {
  std::lock_guard<std::recursive_mutex> guard(callLock());
  OMX_ERRORTYPE err = checkParamHeader(index, params);
  if (err != OMX_ErrorNone) return err;
  if (index != OMX_IndexConfigCommonOutputCrop) return OMX_ErrorUnsupportedIndex;
  auto *rect = static_cast<OMX_CONFIG_RECTTYPE *>(params);
  if (rect->nPortIndex != 1) return OMX_ErrorBadPortIndex;
  mCropRight = mWidth - 1;
  mCropBottom = mHeight - 1;
  rect->nLeft = mCropLeft;
  rect->nTop = mCropTop;
  rect->nWidth = static_cast<OMX_U32>(mCropRight - mCropLeft + 1);
  rect->nHeight = static_cast<OMX_U32>(mCropBottom - mCropTop + 1);
  return OMX_ErrorNone;
}

// Port 0 takes the exact size, while port 1 rounds its width up to even. For example, a width of
// 353 becomes 354, and with a height of 288 the buffer is 288 * 3 * 368 / 2 = 158976 bytes. The
// product is computed in 64 bits before it is narrowed.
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
  // The minimum is set equal to the buffer size, so buffers smaller than one aligned picture are
  // below the port's minimum.
  editPortInfo(1)->mMinBufferSize = def->nBufferSize;
}

// Returns false without any event when the size is unchanged; otherwise it updates both port
// definitions and announces the change.
bool SoftQiroVideoDecoder::noteSize(int width, int height) {
  if (width == mWidth && height == mHeight) return false;
  mWidth = width;
  mHeight = height;
  updatePortDefinitions();
  portSettingsChanged();
  ALOGV("portSettingsChanged");
  return true;
}

// True while a picture is still waiting, either inside the decoder or held here for the new output
// buffers.
bool SoftQiroVideoDecoder::outputWaiting() const {
  return hasPendingOutput() || !mHeldPicture.empty();
}

void SoftQiroVideoDecoder::dropHeldOutput() {
  mHeldPicture.clear();
  // Releases the held memory, not just the picture's length.
  mHeldPicture.shrink_to_fit();
}

// A held picture larger than the buffer is dropped and 0 is returned. The picture is cleared on
// both paths, so it goes out at most once.
int SoftQiroVideoDecoder::takeHeldPicture(OMX_BUFFERHEADERTYPE *out) {
  if (mHeldPicture.empty() || out == nullptr) return 0;
  int size = static_cast<int>(mHeldPicture.size());
  if (mHeldPicture.size() > out->nAllocLen) {
    ALOGE("picture of %d bytes does not fit the output buffer of %lu bytes: dropped", size,
          static_cast<unsigned long>(out->nAllocLen));
    size = 0;
  } else {
    std::memcpy(out->pBuffer, mHeldPicture.data(), mHeldPicture.size());
    out->nTimeStamp = mHeldTime;
  }
  dropHeldOutput();
  return size;
}

// --- buffers ----------------------------------------------------------------

SoftQiroDecoder::Decoded SoftQiroVideoDecoder::decodeInto(unsigned char *data, int size,
                                                          OMX_TICKS inputTime,
                                                          bool /*discontinuity*/,
                                                          OMX_BUFFERHEADERTYPE *out) {
  Decoded d;
  // The picture held for the reconfiguration goes out first, and this call decodes nothing.
  if (!mHeldPicture.empty()) {
    // The picture held for the reconfiguration goes out first.
    d.outSize = takeHeldPicture(out);
    return d;
  }
  int width = mWidth, height = mHeight, outSize = 0;
  // The input time is set before decoding, so that outputTimestamp() gives the time that belongs
  // to the picture that comes out.
  setInputTimestamp(inputTime);
  // Without an output buffer a picture stays in the decoder.
  d.consumed = decodeVideoFrame(data, size, out != nullptr ? out->pBuffer : nullptr,
                                out != nullptr ? static_cast<int>(out->nAllocLen) : 0, &outSize,
                                &width, &height);
  if (d.consumed < 0) ALOGE("failed to decode video frame.");
  // The size is checked only when a picture came out or is waiting; otherwise the width and height
  // from the decoder may not describe a picture.
  bool resized = (outSize > 0 || hasPendingOutput()) && noteSize(width, height);
  if (outSize > 0) {
    if (resized) {
      // Written into a buffer of the old size: the client reads it in the
      // new size only after port 1 is set up again.
      mHeldPicture.assign(out->pBuffer, out->pBuffer + outSize);
      mHeldTime = outputTimestamp();
    } else {
      d.outSize = outSize;
      out->nTimeStamp = outputTimestamp();
    }
  }
  return d;
}

// Works the same way as decodeInto while the stream drains, returning a held picture before
// draining the decoder again.
int SoftQiroVideoDecoder::drainInto(OMX_BUFFERHEADERTYPE *out) {
  if (!mHeldPicture.empty()) return takeHeldPicture(out);
  int width = mWidth, height = mHeight, outSize = 0;
  bool got = drainVideoFrame(out->pBuffer, static_cast<int>(out->nAllocLen), &outSize, &width,
                             &height);
  // noteSize runs before the got check, so a waiting picture of a new size still starts the
  // reconfiguration even when nothing came out.
  bool resized = (got || hasPendingOutput()) && noteSize(width, height);
  if (!got) return 0;
  if (resized) {
    mHeldPicture.assign(out->pBuffer, out->pBuffer + outSize);
    mHeldTime = outputTimestamp();
    // Returns 0 so the held picture goes out on a later call, after port 1 has been set up again.
    return 0;
  }
  out->nTimeStamp = outputTimestamp();
  return outSize;
}

}  // namespace android

// The exported entry point that the plug-in loader calls to create the component; the object it
// returns is allocated with new and passed to the caller.
extern "C" __attribute__((visibility("default"))) android::SoftOMXComponent *createSoftOMXComponent(
    const char *name, const OMX_CALLBACKTYPE *callbacks, OMX_PTR appData,
    OMX_COMPONENTTYPE **component) {
  return new android::SoftQiroVideoDecoder(name, callbacks, appData, component);
}
