// Demuxing with libavformat.
#include "MediaSource.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include "CodecCatalogue.h"
#include "FfmpegCodecIds.h"

namespace qiro {

MediaSource::~MediaSource() {
  av_packet_free(&mPacket);
  avformat_close_input(&mFormat);
}

std::string MediaSource::open(const std::string &path, bool preferAudio) {
  if (avformat_open_input(&mFormat, path.c_str(), nullptr, nullptr) < 0) {
    return "cannot open " + path;
  }
  if (avformat_find_stream_info(mFormat, nullptr) < 0) return "cannot read the streams of " + path;
  AVMediaType first = preferAudio ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO;
  AVMediaType second = preferAudio ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
  mStream = av_find_best_stream(mFormat, first, -1, -1, nullptr, 0);
  if (mStream < 0) mStream = av_find_best_stream(mFormat, second, -1, -1, nullptr, 0);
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

std::string componentForCodec(int codecId, bool video) {
  const char *kind = video ? "OMX.qiro.video.decoder." : "OMX.qiro.audio.decoder.";
  for (const android::CodecCatalogueEntry &row : android::sCodecCatalogue) {
    if (std::string(row.componentName).rfind(kind, 0) != 0) continue;
    if (android::currentCodecId(row.codecId) == codecId) return row.componentName;
  }
  return {};
}

}  // namespace qiro
