// The codec core of the decoder components: one libavcodec decoder, chosen
// by component name through the catalogue, turning one compressed buffer at
// a time into planar YUV 4:2:0 pictures or interleaved signed 16-bit PCM with
// at most two channels, written into buffers the caller owns.
#ifndef QIRO_FFMPEG_FFMPEGDECODER_H
#define QIRO_FFMPEG_FFMPEGDECODER_H

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "AudioConvert.h"
#include "AudioDownmix.h"

struct SwsContext;

namespace android {

class FfmpegDecoder {
 public:
  static constexpr int kAudioOutputBufferSize = 384016;
  static constexpr int kDownmixCapacitySamples = 192000;
  static constexpr int kMaxAudioOutputSize = 384000;
  static constexpr int kH264ConfigSlack = 128;
  static constexpr int kMinWmv3ConfigSize = 36;
  static constexpr int kInitFailed = INT32_MIN;  // 0x80000000

  explicit FfmpegDecoder(const char *name);
  virtual void initDecodeParam() = 0;
  virtual ~FfmpegDecoder();
  FfmpegDecoder(const FfmpegDecoder &) = delete;
  FfmpegDecoder &operator=(const FfmpegDecoder &) = delete;

  // Opens the codec with the stream's codec-specific data (or none).
  // 0 on success, kInitFailed on any failure.
  int initDecoder(unsigned char *config, int size);

  // Decodes from one compressed buffer and writes at most one picture into
  // out, which holds outCapacity bytes. On entry *width/*height hold the
  // caller's picture size, on return the size of the picture just decoded.
  // *outSize is written only when a picture was written. Returns the bytes
  // consumed or a negative value when the codec rejects the data. None are
  // consumed only when a picture the codec held back comes out first (or is
  // kept back, below): the same data must then be passed again. A picture
  // larger than outCapacity is kept back for the next call (see
  // hasPendingOutput); if that call's buffer is still too small it is
  // dropped with an error. Null data only hands out held pictures.
  int decodeVideoFrame(unsigned char *data, int size, unsigned char *out, int outCapacity,
                       int *outSize, int *width, int *height);
  // Decodes from one compressed buffer and writes PCM into out (outCapacity
  // bytes); *outSize receives the bytes written. A decoded frame larger than
  // the buffer is handed out over several calls. Returns the bytes consumed:
  // all of them (also when the codec rejects them), or none while decoded
  // samples are handed out first.
  int decodeAudioFrame(unsigned char *data, int size, unsigned char *out, int outCapacity,
                       int *outSize);

  // End of stream: hands out, one per call, the pictures or samples the codec
  // still holds, every packet it has queued decoded first. Returns false (and
  // leaves *outSize 0) once it holds no more; the decoder is then ready for
  // new data.
  bool drainVideoFrame(unsigned char *out, int outCapacity, int *outSize, int *width, int *height);
  bool drainAudioFrame(unsigned char *out, int outCapacity, int *outSize);
  // Takes back the last `size` bytes of PCM handed out into `data`: they are
  // handed out again first.
  void holdBackPcm(const unsigned char *data, int size);

  int deinitDecoder();
  // Discards the codec's state: reference pictures, held samples, and any
  // output not yet handed out.
  void reset();

  // Whether a codec-configuration buffer also carries coded pictures (H.264
  // slices, MPEG-4 VOPs, MPEG-1/2 pictures after the headers): some clients
  // send the first picture with the stream's headers in one such buffer.
  bool configCarriesPictures(const unsigned char *data, int size) const;

  bool isOpen() const { return mCodecContext != nullptr; }
  // A picture or samples decoded but not yet handed out for lack of room.
  bool hasPendingOutput() const { return mPicturePending || mPcmOffset < mPcm.size(); }
  // Bytes of one output picture: the size rounded up to even, 4:2:0.
  static int pictureSize(int width, int height);
  // The time stamp given with the packet that produced the last output.
  int64_t outputTimestamp() const { return mOutputTimestamp; }

 protected:
  // Time stamp to attach to the next packet; handed back with its output.
  void setInputTimestamp(int64_t timestamp) { mInputTimestamp = timestamp; }
  // Whether the next packet starts a picture that needs no other picture.
  // Every packet of an intra-only codec is one.
  void setInputKeyFrame(bool key) { mInputKey = key; }
  // Number of decoding threads; set before initDecoder.
  void setThreadCount(int threads) { mThreadCount = threads; }
  // Asks the codec to deliver at most `channels` channels if it can mix
  // down itself; called from initDecodeParam.
  void requestChannels(int channels);
  void setCodecChannels(int channels);
  // What the container says of the stream beyond its codec-specific data:
  // the codec tag (FourCC) and the bits per coded sample. Some decoders take
  // their sample layout from them (Ut Video, QuickTime Animation, raw
  // video). Set before initDecoder.
  void setCodecTag(uint32_t tag) { mCodecTag = tag; }
  void setBitsPerSample(int bits) { mBitsPerSample = std::clamp(bits, 0, 64); }

  const AVCodec *mCodec = nullptr;
  AVCodecContext *mCodecContext = nullptr;
  const char *mMimeType = nullptr;
  int32_t mOutputBufferSize = kAudioOutputBufferSize;
  int32_t mBitsPerSample = 0;
  int32_t mCodecId = 0;
  AVFrame *mFrame = nullptr;
  std::unique_ptr<AudioConvert> mAudioConvert;
  std::unique_ptr<AudioDownmix> mAudioDownmix;
  unsigned char *mExtradata = nullptr;  // owned by the codec context once opened

 private:
  // What the codec hands back: a frame, nothing until it gets more input,
  // nothing more after a drain, or an error.
  enum class Receive { FRAME, AGAIN, END, ERROR };

  int prepareConfig(unsigned char *config, int size, unsigned char **data, int *dataSize);
  int sendPacket(unsigned char *data, int size);
  Receive receiveFrame();
  // The next frame at end of stream; END when there is none.
  Receive drainFrame();
  // Ready for new data after a drain.
  void endDrain();
  int writePicture(unsigned char *out, int outCapacity, int *outSize, int *width, int *height);
  int convertPicture(unsigned char *out);
  bool convertAudioFrame();
  int takePcm(unsigned char *out, int outCapacity, int *outSize);

  AVPacket *mPacket = nullptr;
  SwsContext *mSws = nullptr;
  AVFrame *mSwsFrame = nullptr;
  int mThreadCount = 1;
  uint32_t mCodecTag = 0;
  int mRequestedChannels = 0;
  bool mDraining = false;  // the end-of-stream packet has gone in
  bool mIntraOnly = false;
  bool mInputKey = false;
  bool mPicturePending = false;
  int64_t mInputTimestamp = 0;
  int64_t mOutputTimestamp = 0;
  std::vector<unsigned char> mPcm;  // converted samples not yet handed out
  size_t mPcmOffset = 0;
  int mPcmChannels = 0;
};

}  // namespace android

#endif
