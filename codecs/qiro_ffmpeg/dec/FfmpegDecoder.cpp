// The libavcodec decoder behind both decoder components.
#include "FfmpegDecoder.h"

// Turns on the ALOGV messages in this file. It has to come before log.h is included.
#define LOG_NDEBUG 0
#define LOG_TAG "FfmpegDecoder"
#include <log/log.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <media/stagefright/MediaDefs.h>

#include <algorithm>
#include <cstring>

#include "CodecCatalogue.h"
#include "FfmpegCodecIds.h"

namespace android {

namespace {

// The Annex B prefix put in front of each parameter set taken from an AVC configuration record.
constexpr unsigned char kStartCode[4] = {0, 0, 0, 1};
// Kept apart from -1 so callers know to hold the decoded picture for a later call instead of
// dropping it.
constexpr int kPictureTooSmall = -2;
// Rounds of sending and receiving in one call: the codec refuses a packet
// only while it has output to hand out, so two rounds suffice; the rest
// bounds a misbehaving codec.
constexpr int kDecodeRounds = 4;
// Decode errors tolerated while draining before what is left is dropped.
constexpr int kDrainErrors = 16;

// Copies a plane of srcW x srcH samples into a dstW x dstH block; when the
// block is larger (sizes rounded up to even) the last column and row repeat.
void copyPlane(unsigned char *dst, int dstW, int dstH, const uint8_t *src, int stride, int srcW,
               int srcH) {
  // Example: a 5x3 source in a 6x4 block gets column 5 copied from column 4 and row 3 copied from
  // row 2, because the source row index is clamped at srcH - 1.
  int w = std::min(srcW, dstW);
  for (int r = 0; r < dstH; ++r) {
    const uint8_t *row = src + static_cast<ptrdiff_t>(std::min(r, srcH - 1)) * stride;
    unsigned char *d = dst + static_cast<size_t>(r) * dstW;
    std::memcpy(d, row, static_cast<size_t>(w));
    if (dstW > w) std::memset(d + w, row[w - 1], static_cast<size_t>(dstW - w));
  }
}

// 4:2:2 chroma (full height) to 4:2:0: each output row is the rounded mean
// of two source rows.
void averageChromaRows(unsigned char *dst, int dstW, int dstH, const uint8_t *src, int stride,
                       int srcW, int srcH) {
  int w = std::min(srcW, dstW);
  for (int r = 0; r < dstH; ++r) {
    // Row r averages source rows 2r and 2r+1, clamped at the last row. Values 10 and 13 give (10 +
    // 13 + 1) / 2 = 12.
    const uint8_t *a = src + static_cast<ptrdiff_t>(std::min(2 * r, srcH - 1)) * stride;
    const uint8_t *b = src + static_cast<ptrdiff_t>(std::min(2 * r + 1, srcH - 1)) * stride;
    unsigned char *d = dst + static_cast<size_t>(r) * dstW;
    for (int x = 0; x < w; ++x) d[x] = static_cast<unsigned char>((a[x] + b[x] + 1) / 2);
    if (dstW > w) std::memset(d + w, d[w - 1], static_cast<size_t>(dstW - w));
  }
}

// The zeroed tail of AV_INPUT_BUFFER_PADDING_SIZE bytes is the padding libavcodec reads past the
// data. With null data the result is a zeroed buffer of size bytes plus padding.
unsigned char *paddedCopy(const unsigned char *data, int size) {
  auto *copy = static_cast<unsigned char *>(av_mallocz(static_cast<size_t>(size) +
                                                      AV_INPUT_BUFFER_PADDING_SIZE));
  if (copy != nullptr && data != nullptr && size > 0) std::memcpy(copy, data, static_cast<size_t>(size));
  return copy;
}

}  // namespace

FfmpegDecoder::FfmpegDecoder(const char *name) {
  // An unknown name leaves codec number 0, so initDecoder later fails.
  CodecLookup found = lookupCodecCatalogue(name);
  mCodecId = found.codecId;
  mMimeType = found.mimeType;
  ALOGV("FfmpegDecoder mCodecId %d mMimeType %s", mCodecId,
        mMimeType != nullptr ? mMimeType : "(null)");
}

FfmpegDecoder::~FfmpegDecoder() {
  ALOGV("begin ~FfmpegDecoder");
  deinitDecoder();
  ALOGV("end ~FfmpegDecoder");
}

// The even-rounded Y plane plus two quarter-size chroma planes. For example, 175x143 rounds to
// 176x144, giving 38016 bytes. The 64-bit arithmetic lets huge sizes clamp to INT32_MAX instead of
// overflowing.
int FfmpegDecoder::pictureSize(int width, int height) {
  long long w2 = (width + 1) & ~1;
  long long h2 = (height + 1) & ~1;
  long long size = w2 * h2 * 3 / 2;
  return size > INT32_MAX ? INT32_MAX : static_cast<int>(size);
}

// The codec-specific data as the codec wants it, in a padded buffer of its
// own (the codec context frees it). 0 on success, -1 when the open must fail.
int FfmpegDecoder::prepareConfig(unsigned char *config, int size, unsigned char **data,
                                 int *dataSize) {
  *data = nullptr;
  *dataSize = 0;
  // No codec-specific data: the codec is opened without extradata, which is not a failure.
  if (config == nullptr || size <= 0) return 0;
  // An AVC configuration record is rewritten as start-code-prefixed parameter sets. Its byte 5
  // holds the SPS count in its low five bits, and from byte 6 on each set is a two-byte big-endian
  // length followed by the set.
  if (mCodecId == kCodecIdH264) {
    int capacity = size + kH264ConfigSlack;
    // A leading zero byte means the data is already in start-code form, and seven bytes or fewer
    // cannot hold a record, so either is passed on unchanged.
    if (size <= 7 || config[0] == 0) {
      *data = paddedCopy(config, size);
      *dataSize = *data != nullptr ? size : 0;
      return 0;
    }
    unsigned char *out = paddedCopy(nullptr, capacity);
    // If the allocation fails, the codec opens without codec-specific data rather than failing.
    if (out == nullptr) return 0;  // opened without codec-specific data
    int pos = 6;
    int written = 0;
    auto copySets = [&](int count) {
      for (int i = 0; i < count; ++i) {
        if (pos + 2 > size) return false;
        // Bytes 0x00 0x19 give a length of 25.
        int len = (config[pos] << 8) | config[pos + 1];
        ALOGV("sps len %d ", len);
        pos += 2;
        // Both the record's remaining bytes and the output's room are checked before copying, so a
        // length that runs past either fails the whole open.
        if (len > size - pos || written + 4 + len > capacity) return false;
        std::memcpy(out + written, kStartCode, 4);
        std::memcpy(out + written + 4, config + pos, static_cast<size_t>(len));
        written += 4 + len;
        pos += len;
      }
      return true;
    };
    int spsCount = config[5] & 0x1F;
    ALOGV("spsnum %d ", spsCount);
    bool ok = copySets(spsCount);
    // A PPS count byte must follow the SPS sets. A record that ends right after them fails.
    if (ok && pos < size) {
      int ppsCount = config[pos++];
      ALOGV("ppsnum %d", ppsCount);
      ok = copySets(ppsCount);
    } else {
      ok = false;
    }
    if (!ok) {
      ALOGE("AVC configuration record runs past its %d bytes", size);
      av_free(out);
      return -1;
    }
    // A record that holds no sets opens the codec without extradata.
    if (written == 0) {
      av_free(out);
      return 0;
    }
    *data = out;
    *dataSize = written;
    return 0;
  }
  // This compares pointers: mMimeType holds the same constant pointer that initCodecCatalogue
  // copied, so identity stands in for comparing the text.
  if (mMimeType != nullptr && mMimeType == QIRO_MEDIA_MIMETYPE_VIDEO_WMV3) {
    // WMV3 is handed only the 10 bytes starting at offset 8. Configuration data shorter than
    // kMinWmv3ConfigSize fails the open.
    mCodecId = kCodecIdWmv3;
    if (size < kMinWmv3ConfigSize) return -1;
    *data = paddedCopy(config + 8, 10);
    *dataSize = *data != nullptr ? 10 : 0;
    return 0;
  }
  if (mMimeType != nullptr && mMimeType == QIRO_MEDIA_MIMETYPE_VIDEO_VC1) mCodecId = kCodecIdVc1;
  *data = paddedCopy(config, size);
  *dataSize = *data != nullptr ? size : 0;
  return 0;
}

bool FfmpegDecoder::configCarriesPictures(const unsigned char *data, int size) const {
  AVCodecID id = currentCodecId(mCodecId);
  if (data == nullptr || size < 4) return false;
  // Start codes 00 00 01 xx; the byte after them says what follows.
  for (int i = 0; i + 3 < size; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    unsigned char unit = data[i + 3];
    switch (id) {
      case AV_CODEC_ID_H264:
        // NAL types 1 to 5 are slices. 0x65 & 0x1F = 5 is a picture, while 0x67 & 0x1F = 7 is a
        // parameter set and is not.
        if ((unit & 0x1F) >= 1 && (unit & 0x1F) <= 5) return true;  // coded slice
        break;
      case AV_CODEC_ID_MPEG4:
        if (unit == 0xB6) return true;  // video object plane
        break;
      case AV_CODEC_ID_MPEG1VIDEO:
      case AV_CODEC_ID_MPEG2VIDEO:
        if (unit == 0x00) return true;  // picture header
        break;
      // For any other codec the answer is false at the first start code found.
      default:
        return false;
    }
    // Skips the matched prefix so the scan resumes at the unit byte.
    i += 2;
  }
  return false;
}

int FfmpegDecoder::initDecoder(unsigned char *config, int size) {
  // Calling this again first releases the previous codec, frames and buffers.
  if (mCodecContext != nullptr) deinitDecoder();
  if (mCodecId == kCodecIdNone) {
    ALOGE("mCodecId == CODEC_ID_NONE fail");
    return kInitFailed;
  }
  unsigned char *data = nullptr;
  int dataSize = 0;
  // prepareConfig may switch mCodecId to the WMV3 or VC1 number, so it must run before the number
  // is mapped to a decoder below.
  if (prepareConfig(config, size, &data, &dataSize) != 0) return kInitFailed;

  mCodec = findDecoder(currentCodecId(mCodecId));
  if (mCodec == nullptr) {
    ALOGE("avcodec_find_decoder fail");
    // Until data is handed to the context, this function owns it and must free it on every early
    // return.
    av_free(data);
    return kInitFailed;
  }
  mCodecContext = avcodec_alloc_context3(mCodec);
  if (mCodecContext == nullptr) {
    ALOGE("avcodec_alloc_context fail");
    av_free(data);
    return kInitFailed;
  }
  // Ownership passes to the context. mExtradata is only a second pointer to the same buffer, and
  // avcodec_free_context releases it.
  mExtradata = data;
  mCodecContext->extradata = data;
  mCodecContext->extradata_size = dataSize;
  // These values are copied into the context before the open, so later changes to the members do
  // not reach this codec.
  mCodecContext->bits_per_coded_sample = mBitsPerSample;
  mCodecContext->codec_tag = mCodecTag;
  mCodecContext->thread_count = mThreadCount;
  mCodecContext->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  if (mCodec->id == AV_CODEC_ID_AAC) {
    // The AAC mix-down weights expect the bitstream's own channel order.
    av_opt_set(mCodecContext, "channel_order", "coded", AV_OPT_SEARCH_CHILDREN);
  }

  initDecodeParam();

  if (avcodec_open2(mCodecContext, mCodec, nullptr) < 0) {
    ALOGE("avcodec_alloc_context fail mime = %s  codeId = 0x%x ",
          mMimeType != nullptr ? mMimeType : "(null)", static_cast<unsigned>(mCodecId));
    avcodec_free_context(&mCodecContext);
    // The context freed the extradata, so the copy of the pointer is cleared to keep it from
    // dangling.
    mExtradata = nullptr;
    return kInitFailed;
  }
  ALOGV("initDecoder width %d height %d volSize %d ok", mCodecContext->width,
        mCodecContext->height, dataSize);
  const AVCodecDescriptor *descriptor = avcodec_descriptor_get(mCodec->id);
  // For intra-only codecs, sendPacket marks every packet as a key packet.
  mIntraOnly = descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY) != 0;
  mFrame = av_frame_alloc();
  mPacket = av_packet_alloc();
  // deinitDecoder releases whatever part of the set-up did succeed.
  if (mFrame == nullptr || mPacket == nullptr) {
    deinitDecoder();
    return kInitFailed;
  }
  // The converter is made in advance when the codec does not output S16. convertAudioFrame
  // rebuilds it if a frame's format or channel count differs. The limit of 64 matches the
  // converter's plane tables.
  if (mCodecContext->codec_type == AVMEDIA_TYPE_AUDIO &&
      mCodecContext->sample_fmt != AV_SAMPLE_FMT_S16 &&
      mCodecContext->sample_fmt != AV_SAMPLE_FMT_NONE &&
      mCodecContext->ch_layout.nb_channels > 0 && mCodecContext->ch_layout.nb_channels <= 64) {
    int channels = mCodecContext->ch_layout.nb_channels;
    mAudioConvert = std::make_unique<AudioConvert>(AV_SAMPLE_FMT_S16, channels,
                                                   mCodecContext->sample_fmt, channels);
  }
  return 0;
}

void FfmpegDecoder::requestChannels(int channels) {
  // The request is recorded even when it cannot be applied. Only one or two channels are passed to
  // the codec.
  mRequestedChannels = channels;
  if (mCodecContext == nullptr || channels < 1 || channels > 2) return;
  AVChannelLayout layout;
  av_channel_layout_default(&layout, channels);
  // Only codecs that can mix down themselves have this option.
  av_opt_set_chlayout(mCodecContext, "downmix", &layout, AV_OPT_SEARCH_CHILDREN);
  av_channel_layout_uninit(&layout);
}

void FfmpegDecoder::setCodecChannels(int channels) {
  if (mCodecContext == nullptr || channels <= 0 || channels > 64) return;
  // The old layout is released before the default one replaces it.
  av_channel_layout_uninit(&mCodecContext->ch_layout);
  av_channel_layout_default(&mCodecContext->ch_layout, channels);
}

int FfmpegDecoder::sendPacket(unsigned char *data, int size) {
  // The packet points at the caller's buffer. The fields are cleared after sending so mPacket
  // never keeps that pointer.
  mPacket->data = data;
  mPacket->size = size;
  // mInputTimestamp travels with the packet and comes back through receiveFrame as
  // mOutputTimestamp.
  mPacket->pts = mInputTimestamp;
  mPacket->dts = AV_NOPTS_VALUE;
  // Decoders that blend onto the previous picture (PNG) or look for a
  // random access point read this.
  mPacket->flags = mInputKey || mIntraOnly ? AV_PKT_FLAG_KEY : 0;
  int ret = avcodec_send_packet(mCodecContext, mPacket);
  // EOF on send means the end-of-stream packet was already sent. Flushing makes the codec accept
  // packets again.
  if (ret == AVERROR_EOF) {
    // Still in an unfinished drain: start afresh.
    avcodec_flush_buffers(mCodecContext);
    mDraining = false;
    ret = avcodec_send_packet(mCodecContext, mPacket);
  }
  mPacket->data = nullptr;
  mPacket->size = 0;
  // The results are 1 when the packet is refused until output is taken, 0 when it is accepted, or
  // a negative error.
  if (ret == AVERROR(EAGAIN)) return 1;
  return ret < 0 ? ret : 0;
}

FfmpegDecoder::Receive FfmpegDecoder::receiveFrame() {
  int ret = avcodec_receive_frame(mCodecContext, mFrame);
  if (ret == 0) {
    mOutputTimestamp = mFrame->best_effort_timestamp != AV_NOPTS_VALUE
                           ? mFrame->best_effort_timestamp
                           : mFrame->pts;
    return Receive::FRAME;
  }
  if (ret == AVERROR(EAGAIN)) return Receive::AGAIN;
  if (ret == AVERROR_EOF) return Receive::END;
  return Receive::ERROR;
}

FfmpegDecoder::Receive FfmpegDecoder::drainFrame() {
  for (int errors = 0; errors < kDrainErrors; ++errors) {
    Receive got = receiveFrame();
    // mDraining makes sure the null packet is sent only once, since a second one would be answered
    // with EOF.
    if (got == Receive::AGAIN && !mDraining) {
      // The end-of-stream packet goes in only once the codec asks for more
      // input: a packet still queued inside it would be dropped with it.
      avcodec_send_packet(mCodecContext, nullptr);
      mDraining = true;
      got = receiveFrame();
    }
    // Up to kDrainErrors failed receives are skipped, and after that the drain reports END.
    if (got != Receive::ERROR) return got;  // a damaged packet is skipped
  }
  return Receive::END;
}

void FfmpegDecoder::endDrain() {
  // Needed after END so the codec takes new packets again.
  avcodec_flush_buffers(mCodecContext);
  mDraining = false;
}

// --- video ------------------------------------------------------------------

int FfmpegDecoder::convertPicture(unsigned char *out) {
  const int w = mFrame->width, h = mFrame->height;
  // Example: 175x143 gives w2 176 and h2 144. U starts at 25344 and V at 31680, and each chroma
  // plane is 88x72, for 38016 bytes in all, as pictureSize gives.
  const int w2 = (w + 1) & ~1, h2 = (h + 1) & ~1;
  unsigned char *u = out + static_cast<size_t>(w2) * h2;
  unsigned char *v = u + static_cast<size_t>(w2) * h2 / 4;
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  auto format = static_cast<AVPixelFormat>(mFrame->format);

  if (mFrame->data[0] == nullptr || mFrame->linesize[0] <= 0) {
    ALOGE("can't support colour format pix_fmt:%d", format);
    return -1;
  }
  if (format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P ||
      format == AV_PIX_FMT_YUV422P || format == AV_PIX_FMT_YUVJ422P) {
    if (mFrame->data[1] == nullptr || mFrame->linesize[1] <= 0 || mFrame->data[2] == nullptr ||
        mFrame->linesize[2] <= 0) {
      ALOGE("can't support colour format pix_fmt:%d", format);
      return -1;
    }
    copyPlane(out, w2, h2, mFrame->data[0], mFrame->linesize[0], w, h);
    // 4:2:2 chroma has the full height h, and pairs of its rows are averaged down to the h2 / 2
    // output rows.
    if (format == AV_PIX_FMT_YUV422P || format == AV_PIX_FMT_YUVJ422P) {
      averageChromaRows(u, w2 / 2, h2 / 2, mFrame->data[1], mFrame->linesize[1], cw, h);
      averageChromaRows(v, w2 / 2, h2 / 2, mFrame->data[2], mFrame->linesize[2], cw, h);
    } else {
      copyPlane(u, w2 / 2, h2 / 2, mFrame->data[1], mFrame->linesize[1], cw, ch);
      copyPlane(v, w2 / 2, h2 / 2, mFrame->data[2], mFrame->linesize[2], cw, ch);
    }
    return 0;
  }

  // Any other layout is converted to 4:2:0 by libswscale, keeping full-range
  // pictures full range, with the flags the ffmpeg program uses. They let
  // libswscale take its direct converters, which give each chroma sample
  // the mean of its 2x2 block, as the 4:2:2 path above does; exact rounding
  // (SWS_ACCURATE_RND) forces the filtering scaler instead, whose chroma,
  // sited on the left column, lies up to 15 levels from that mean at sharp
  // colour edges.
  bool fullRange = format == AV_PIX_FMT_YUVJ444P || format == AV_PIX_FMT_YUVJ440P ||
                   format == AV_PIX_FMT_YUVJ411P;
  AVPixelFormat target = fullRange ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
  // The cached context is reused while size and formats stay the same.
  mSws = sws_getCachedContext(mSws, w, h, format, w, h, target, SWS_BICUBIC, nullptr, nullptr,
                              nullptr);
  if (mSws == nullptr) {
    ALOGE("can't support colour format pix_fmt:%d", format);
    return -1;
  }
  // mSwsFrame is reallocated only when the picture size or target format changes.
  if (mSwsFrame == nullptr || mSwsFrame->width != w || mSwsFrame->height != h ||
      mSwsFrame->format != target) {
    av_frame_free(&mSwsFrame);
    mSwsFrame = av_frame_alloc();
    if (mSwsFrame == nullptr) return -1;
    mSwsFrame->width = w;
    mSwsFrame->height = h;
    mSwsFrame->format = target;
    if (av_frame_get_buffer(mSwsFrame, 0) < 0) {
      av_frame_free(&mSwsFrame);
      return -1;
    }
  }
  // sws_scale returns the height it wrote, so zero or less means failure.
  if (sws_scale(mSws, mFrame->data, mFrame->linesize, 0, h, mSwsFrame->data,
                mSwsFrame->linesize) <= 0) {
    ALOGE("can't support colour format pix_fmt:%d", format);
    return -1;
  }
  // The converted planes get the same even-size padding as the direct path.
  copyPlane(out, w2, h2, mSwsFrame->data[0], mSwsFrame->linesize[0], w, h);
  copyPlane(u, w2 / 2, h2 / 2, mSwsFrame->data[1], mSwsFrame->linesize[1], cw, ch);
  copyPlane(v, w2 / 2, h2 / 2, mSwsFrame->data[2], mSwsFrame->linesize[2], cw, ch);
  return 0;
}

int FfmpegDecoder::writePicture(unsigned char *out, int outCapacity, int *outSize, int *width,
                                int *height) {
  int w = mFrame->width, h = mFrame->height;
  if (w <= 0 || h <= 0) return -1;
  // Width and height are updated before the capacity check, so a caller that receives
  // kPictureTooSmall learns the size it needs.
  if (w != *width || h != *height) {
    *width = w;
    *height = h;
    ALOGV("avcodec_decode_video have diff w%d h %d ", w, h);
  }
  int size = pictureSize(w, h);
  // mFrame is left as it is here, so the caller can keep the picture pending.
  if (out == nullptr || size > outCapacity) return kPictureTooSmall;
  if (convertPicture(out) != 0) return -1;
  if (outSize != nullptr) *outSize = size;
  return 0;
}

int FfmpegDecoder::decodeVideoFrame(unsigned char *data, int size, unsigned char *out,
                                    int outCapacity, int *outSize, int *width, int *height) {
  if (mCodecContext == nullptr || mFrame == nullptr || width == nullptr || height == nullptr) {
    return -1;
  }
  // A picture held from the last call is written first. If it still fails, it is dropped and
  // decoding goes on with this call's input.
  if (mPicturePending) {
    mPicturePending = false;
    int r = writePicture(out, outCapacity, outSize, width, height);
    av_frame_unref(mFrame);
    if (r == 0) return 0;
    if (r == kPictureTooSmall) {
      ALOGE("picture of %dx%d does not fit the output buffer of %d bytes: dropped", *width,
            *height, outCapacity);
    }
  }
  // With no input there is nothing to send, and the call only collects a picture.
  const bool haveData = data != nullptr && size > 0;
  bool sent = !haveData;
  for (int round = 0; round < kDecodeRounds; ++round) {
    if (!sent) {
      int r = sendPacket(data, size);
      if (r < 0) return r;
      // A refusal (1) means the codec holds output. The packet is sent again in a later round once
      // a picture has been taken.
      sent = r == 0;  // else refused until a held picture is handed out
    }
    // A return of 0 while the packet was refused tells the caller to send the same input again.
    const int consumed = sent && haveData ? size : 0;
    Receive got = receiveFrame();
    if (got == Receive::FRAME) {
      int r = writePicture(out, outCapacity, outSize, width, height);
      if (r == kPictureTooSmall) {
        mPicturePending = true;  // kept in mFrame for the next call
        // The picture waits in mFrame. The next call writes it if that call's buffer is big
        // enough, and otherwise drops it with a log.
        return consumed;
      }
      av_frame_unref(mFrame);
      if (r == 0) return consumed;
      // A picture that failed conversion after the packet went in is reported as -1. If the packet
      // was still refused, the loop retries the send.
      if (sent) return -1;
      continue;  // an unusable picture is dropped; it may have made room
    }
    if (got == Receive::ERROR) return AVERROR_INVALIDDATA;
    // The packet was accepted but no picture is ready yet. The input counts as consumed and
    // *outSize is not set.
    if (sent) return consumed;
    // Refused with nothing to hand out: the codec takes it now.
  }
  // The codec kept refusing through every round.
  return -1;
}

bool FfmpegDecoder::drainVideoFrame(unsigned char *out, int outCapacity, int *outSize, int *width,
                                    int *height) {
  if (mCodecContext == nullptr || mFrame == nullptr || width == nullptr || height == nullptr) {
    return false;
  }
  if (mPicturePending) {
    mPicturePending = false;
    int r = writePicture(out, outCapacity, outSize, width, height);
    av_frame_unref(mFrame);
    if (r == 0) return true;
    if (r == kPictureTooSmall) {
      ALOGE("picture of %dx%d does not fit the output buffer of %d bytes: dropped", *width,
            *height, outCapacity);
    }
  }
  while (drainFrame() == Receive::FRAME) {
    int r = writePicture(out, outCapacity, outSize, width, height);
    if (r == kPictureTooSmall) {
      // The drain is not ended, so the next call writes the pending picture first and then
      // continues draining.
      mPicturePending = true;
      return false;
    }
    av_frame_unref(mFrame);
    if (r == 0) return true;
  }
  // Only when the codec has no more pictures is it flushed so it accepts input again.
  endDrain();
  return false;
}

// --- audio ------------------------------------------------------------------

bool FfmpegDecoder::convertAudioFrame() {
  mPcm.clear();
  mPcmOffset = 0;
  const int channels = mFrame->ch_layout.nb_channels;
  const auto format = static_cast<AVSampleFormat>(mFrame->format);
  const int bytes = av_get_bytes_per_sample(format);
  const int samples = mFrame->nb_samples;
  if (channels <= 0 || channels > 64 || samples <= 0 || bytes <= 0) return false;
  size_t inBytes = static_cast<size_t>(samples) * channels * bytes;
  // Sized for whichever is larger, the raw samples or their S16 form, so conversion can happen in
  // place. U8 stereo with 1024 samples takes 2048 bytes in and needs 4096 out.
  mPcm.resize(std::max(inBytes, static_cast<size_t>(samples) * channels * 2));
  // Planes are packed one after another, the layout AudioConvert expects for planar input.
  if (av_sample_fmt_is_planar(format)) {
    size_t planeBytes = static_cast<size_t>(samples) * bytes;
    for (int c = 0; c < channels; ++c) {
      std::memcpy(mPcm.data() + c * planeBytes, mFrame->extended_data[c], planeBytes);
    }
  } else {
    std::memcpy(mPcm.data(), mFrame->data[0], inBytes);
  }
  int len = static_cast<int>(inBytes);
  if (format != AV_SAMPLE_FMT_S16) {
    if (!mAudioConvert || mAudioConvert->inFormat() != format ||
        mAudioConvert->channels() != channels) {
      mAudioConvert = std::make_unique<AudioConvert>(AV_SAMPLE_FMT_S16, channels, format, channels);
    }
    if (!mAudioConvert->Convert(mPcm.data(), &len, static_cast<int>(mPcm.size()))) {
      ALOGE("cannot convert %d samples of format %d", samples * channels, format);
      mPcm.clear();
      return false;
    }
  }
  int outChannels = channels;
  if (channels > 2) {
    if (!mAudioDownmix || mAudioDownmix->channels() != channels) {
      mAudioDownmix = std::make_unique<AudioDownmix>(mCodecId, AV_SAMPLE_FMT_S16, channels);
    }
    // Capacity is passed in 16-bit samples, which is why the byte size is halved.
    mAudioDownmix->Downmix(reinterpret_cast<short *>(mPcm.data()),
                           static_cast<int>(mPcm.size() / 2), &len);
    outChannels = 2;
  }
  // Example: 1024 samples of 6-channel S16 fill 12288 bytes, and after the mix-down 4096 bytes
  // remain.
  mPcm.resize(static_cast<size_t>(len));
  mPcmChannels = outChannels;
  return true;
}

int FfmpegDecoder::takePcm(unsigned char *out, int outCapacity, int *outSize) {
  size_t left = mPcm.size() - mPcmOffset;
  int frameBytes = mPcmChannels * 2;
  int limit = std::min(outCapacity, kMaxAudioOutputSize);
  // Rounded down to whole sample frames: a limit of 4098 bytes with stereo (4-byte frames) becomes
  // 4096.
  limit -= limit % frameBytes;
  // Too small for one frame: the rest of the buffered PCM is discarded and 0 is returned.
  if (out == nullptr || limit <= 0) {
    ALOGE("output buffer of %d bytes cannot hold one sample frame: %zu bytes dropped",
          outCapacity, left);
    mPcm.clear();
    mPcmOffset = 0;
    return 0;
  }
  size_t chunk = std::min(left, static_cast<size_t>(limit));
  std::memcpy(out, mPcm.data() + mPcmOffset, chunk);
  mPcmOffset += chunk;
  // Once everything has been handed out the buffer is emptied, so later calls no longer see
  // leftover samples.
  if (mPcmOffset >= mPcm.size()) {
    mPcm.clear();
    mPcmOffset = 0;
  }
  if (outSize != nullptr) *outSize = static_cast<int>(chunk);
  return static_cast<int>(chunk);
}

int FfmpegDecoder::decodeAudioFrame(unsigned char *data, int size, unsigned char *out,
                                    int outCapacity, int *outSize) {
  if (outSize != nullptr) *outSize = 0;
  // With no open codec the whole input is reported as consumed and nothing is produced.
  if (mCodecContext == nullptr || mFrame == nullptr) return size;
  // Leftover PCM goes out first. Returning 0 consumed tells the caller to send the same input
  // again.
  if (mPcmOffset < mPcm.size()) {
    takePcm(out, outCapacity, outSize);
    return 0;
  }
  const bool haveData = data != nullptr && size > 0;
  bool sent = !haveData;
  for (int round = 0; round < kDecodeRounds; ++round) {
    if (!sent) {
      int r = sendPacket(data, size);
      if (r < 0) return size;  // rejected: the whole input counts as consumed
      sent = r == 0;  // else refused until held samples are handed out
    }
    const int consumed = sent && haveData ? size : 0;
    Receive got = receiveFrame();
    if (got == Receive::FRAME) {
      bool converted = convertAudioFrame();
      av_frame_unref(mFrame);
      // Samples that do not fit stay in mPcm and go out on the next call before any new input is
      // decoded.
      if (converted && takePcm(out, outCapacity, outSize) > 0) return consumed;
      continue;  // nothing usable came out; it may have made room
    }
    // Accepted but no samples yet: the input counts as consumed and *outSize stays 0.
    if (sent) return consumed;
    // Refused with nothing to hand out: the codec takes it now.
  }
  // After every round without a result, the input is reported as consumed so the caller moves on.
  return size;
}

bool FfmpegDecoder::drainAudioFrame(unsigned char *out, int outCapacity, int *outSize) {
  if (outSize != nullptr) *outSize = 0;
  if (mCodecContext == nullptr || mFrame == nullptr) return false;
  // Leftovers are handed out before the codec is asked for more, and true tells the caller to call
  // again.
  if (mPcmOffset < mPcm.size()) {
    takePcm(out, outCapacity, outSize);
    return true;
  }
  while (drainFrame() == Receive::FRAME) {
    bool converted = convertAudioFrame();
    av_frame_unref(mFrame);
    // Frames that fail conversion are skipped and the drain goes on.
    if (converted && takePcm(out, outCapacity, outSize) > 0) return true;
  }
  endDrain();
  return false;
}

void FfmpegDecoder::holdBackPcm(const unsigned char *data, int size) {
  if (size <= 0) return;
  auto bytes = static_cast<size_t>(size);
  // If the bytes were handed out from this buffer and are still in it, rewinding the offset is
  // enough. Example: offset 4096 and size 1024 give 3072.
  if (mPcmOffset >= bytes) {
    mPcmOffset -= bytes;  // still in the buffer
  } else {
    // Otherwise the caller's bytes are put back in front of the unread rest, so they go out first.
    mPcm.insert(mPcm.begin() + static_cast<std::ptrdiff_t>(mPcmOffset), data, data + bytes);
  }
}

// --- life -------------------------------------------------------------------

void FfmpegDecoder::reset() {
  if (mCodecContext == nullptr) return;
  // Flushing drops queued packets and pictures, and the held picture and PCM go with them. The
  // codec and the converters stay open.
  avcodec_flush_buffers(mCodecContext);
  mDraining = false;
  mPicturePending = false;
  if (mFrame != nullptr) av_frame_unref(mFrame);
  mPcm.clear();
  mPcmOffset = 0;
}

int FfmpegDecoder::deinitDecoder() {
  ALOGV("stop close codec");
  avcodec_free_context(&mCodecContext);  // also frees the codec-specific data
  mExtradata = nullptr;
  av_frame_free(&mFrame);
  av_packet_free(&mPacket);
  av_frame_free(&mSwsFrame);
  sws_freeContext(mSws);
  mSws = nullptr;
  mAudioConvert.reset();
  mAudioDownmix.reset();
  mPcm.clear();
  mPcmOffset = 0;
  mDraining = false;
  mPicturePending = false;
  ALOGV("end stop");
  return 0;
}

}  // namespace android
