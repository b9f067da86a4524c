// Demuxing with libavformat.
#include "MediaSource.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/intreadwrite.h>
}

#include <algorithm>

#include "CodecCatalogue.h"
#include "FfmpegCodecIds.h"

namespace qiro {

MediaSource::~MediaSource() {
  av_packet_free(&mPacket);
  avformat_close_input(&mFormat);
}

namespace {

// The video stream to decode when the container's header alone settles it:
// the file's only video stream, with its codec and picture size known.
// Otherwise -1, and the streams are probed by decoding their first packets.
// Audio is always probed: the probe settles formats that headers leave open.
int videoStreamFromHeader(const AVFormatContext *format) {
  int found = -1;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    if (format->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    if (found >= 0) return -1;
    found = static_cast<int>(i);
  }
  if (found < 0) return -1;
  const AVCodecParameters *par = format->streams[found]->codecpar;
  bool known = par->codec_id != AV_CODEC_ID_NONE && par->width > 0 && par->height > 0;
  return known ? found : -1;
}

}  // namespace

std::string MediaSource::open(const std::string &path, bool preferAudio) {
  if (avformat_open_input(&mFormat, path.c_str(), nullptr, nullptr) < 0) {
    return "cannot open " + path;
  }
  AVMediaType first = preferAudio ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO;
  AVMediaType second = preferAudio ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
  // As a player does, the header is trusted where it says all the decoder
  // needs; probing decodes pictures before the decoder gets to them.
  mStream = preferAudio ? -1 : videoStreamFromHeader(mFormat);
  if (mStream < 0) {
    if (avformat_find_stream_info(mFormat, nullptr) < 0) return "cannot read the streams of " + path;
    mStream = av_find_best_stream(mFormat, first, -1, -1, nullptr, 0);
    if (mStream < 0) mStream = av_find_best_stream(mFormat, second, -1, -1, nullptr, 0);
  }
  if (mStream < 0) return "no audio or video stream in " + path;
  const AVStream *st = mFormat->streams[mStream];
  const AVCodecParameters *par = st->codecpar;
  mInfo.codecId = par->codec_id;
  mInfo.video = par->codec_type == AVMEDIA_TYPE_VIDEO;
  mInfo.width = par->width;
  mInfo.height = par->height;
  mInfo.channels = par->ch_layout.nb_channels;
  mInfo.sampleRate = par->sample_rate;
  mInfo.bitRate = par->bit_rate > INT32_MAX ? INT32_MAX : static_cast<int>(par->bit_rate);
  mInfo.blockAlign = par->block_align;
  mInfo.bitsPerSample = par->bits_per_coded_sample;
  mInfo.codecTag = par->codec_tag;
  if (par->extradata_size > 0) {
    mInfo.extradata.assign(par->extradata, par->extradata + par->extradata_size);
  }
  if (mFormat->duration > 0) mInfo.durationSeconds = mFormat->duration / 1e6;
  if (par->codec_id == AV_CODEC_ID_H264 && mInfo.extradata.size() > 6 && mInfo.extradata[0] == 1) {
    mLengthSize = (mInfo.extradata[4] & 3) + 1;
  }
  mPacket = av_packet_alloc();
  if (mPacket == nullptr) return "out of memory";
  return {};
}

bool MediaSource::next(Packet *packet) {
  while (av_read_frame(mFormat, mPacket) >= 0) {
    if (mPacket->stream_index != mStream) {
      av_packet_unref(mPacket);
      continue;
    }
    const AVStream *st = mFormat->streams[mStream];
    int64_t ts = mPacket->pts != AV_NOPTS_VALUE ? mPacket->pts : mPacket->dts;
    packet->timeUs = ts != AV_NOPTS_VALUE ? av_rescale_q(ts, st->time_base, AVRational{1, 1000000})
                                          : mLastTimeUs;
    mLastTimeUs = packet->timeUs;
    packet->key = (mPacket->flags & AV_PKT_FLAG_KEY) != 0;
    if (!mInfo.video) noteTrim();
    packet->data.clear();
    if (mLengthSize > 0) {
      int pos = 0;
      while (pos + mLengthSize <= mPacket->size) {
        uint32_t len = 0;
        for (int i = 0; i < mLengthSize; ++i) len = (len << 8) | mPacket->data[pos + i];
        pos += mLengthSize;
        if (len > static_cast<uint32_t>(mPacket->size - pos)) break;  // truncated: keep what is whole
        packet->data.insert(packet->data.end(), {0, 0, 0, 1});
        packet->data.insert(packet->data.end(), mPacket->data + pos, mPacket->data + pos + len);
        pos += static_cast<int>(len);
      }
    } else {
      packet->data.assign(mPacket->data, mPacket->data + mPacket->size);
    }
    av_packet_unref(mPacket);
    return true;
  }
  return false;
}

// As libavcodec applies it when it is handed the packets' side data: a
// start skip counts from the first packet, a packet flagged for discarding
// is decoded and dropped whole (and uses up as much of the start skip).
void MediaSource::noteTrim() {
  size_t size = 0;
  const uint8_t *side = av_packet_get_side_data(mPacket, AV_PKT_DATA_SKIP_SAMPLES, &size);
  if (side != nullptr && size >= 10) {
    if (!mStarted) mStartSkip = AV_RL32(side);
    mTrim.end += AV_RL32(side + 4);
  }
  if ((mPacket->flags & AV_PKT_FLAG_DISCARD) != 0 && mInfo.sampleRate > 0) {
    const AVStream *st = mFormat->streams[mStream];
    long long samples = av_rescale_q(std::max<int64_t>(mPacket->duration, 0), st->time_base,
                                     AVRational{1, mInfo.sampleRate});
    (mStarted ? mTrim.end : mCutAtStart) += samples;
  } else {
    mStarted = true;
  }
  mTrim.start = mCutAtStart + std::max(0LL, mStartSkip - mCutAtStart);
}

std::string componentForCodec(int codecId, bool video) {
  const char *kind = video ? "OMX.qiro.video.decoder." : "OMX.qiro.audio.decoder.";
  for (const android::CodecCatalogueEntry &row : android::sCodecCatalogue) {
    if (std::string(row.componentName).rfind(kind, 0) != 0) continue;
    if (android::currentCodecId(row.codecId) == codecId) return row.componentName;
  }
  return {};
}

}  // namespace qiro
