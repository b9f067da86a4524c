// Demuxing of a media file for the decoder tool: the stream to decode, its
// parameters as a media player hands them to a decoder, and its packets with
// time stamps in microseconds. H.264 packets stored with length prefixes are
// rewritten with start codes, as the platform's extractors deliver them.
#ifndef QIRO_OMX_DECODE_MEDIASOURCE_H
#define QIRO_OMX_DECODE_MEDIASOURCE_H

#include <cstdint>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVPacket;

namespace qiro {

struct StreamInfo {
  int codecId = 0;  // AVCodecID
  bool video = false;
  int width = 0, height = 0;
  int channels = 0, sampleRate = 0, bitRate = 0, blockAlign = 0, bitsPerSample = 0;
  uint32_t codecTag = 0;  // the container's FourCC for the stream, 0 when none
  std::vector<uint8_t> extradata;
  double durationSeconds = 0;
};

struct Packet {
  std::vector<uint8_t> data;
  int64_t timeUs = 0;
  bool key = false;  // a random access point: decodable without earlier packets
};

// Audio sample frames the container says are not part of the sound: an
// encoder's start delay and end padding, and packets cut away by an edit
// list. A player trims them from the decoded output.
struct Trim {
  long long start = 0;
  long long end = 0;
};

class MediaSource {
 public:
  MediaSource() = default;
  ~MediaSource();
  MediaSource(const MediaSource &) = delete;
  MediaSource &operator=(const MediaSource &) = delete;

  // Opens `path` and picks its first video stream (or, with preferAudio or
  // when there is none, its first audio stream). Empty string on success,
  // else what went wrong.
  std::string open(const std::string &path, bool preferAudio = false);
  const StreamInfo &info() const { return mInfo; }
  // The next packet of the stream; false at the end.
  bool next(Packet *packet);
  // What to trim, from the packets read so far: the start is known once the
  // first packet that is not cut away has been read, the end at the end.
  const Trim &trim() const { return mTrim; }

 private:
  AVFormatContext *mFormat = nullptr;
  AVPacket *mPacket = nullptr;
  int mStream = -1;
  int mLengthSize = 0;  // H.264 NAL length prefix, 0 when start codes are used
  int64_t mLastTimeUs = 0;
  StreamInfo mInfo;
  Trim mTrim;
  long long mStartSkip = 0;
  long long mCutAtStart = 0;
  bool mStarted = false;  // a packet that is not cut away has been read

  void noteTrim();
};

// The component that decodes the codec, from the decoder catalogue: "" when
// the catalogue has none.
std::string componentForCodec(int codecId, bool video);

}  // namespace qiro

#endif
