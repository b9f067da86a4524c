// What is known of each catalogue row: the stream it was verified with and
// its verdict (CodecVerdicts.def), for the codec sweep, the decoder tool's
// component list and the support table users read (docs/codecs.md).
#ifndef QIRO_FFMPEG_CODECVERDICTS_H
#define QIRO_FFMPEG_CODECVERDICTS_H

#include <map>
#include <string>
#include <vector>

namespace android {

enum class Verdict {
  EXACT,         // equal to the ffmpeg program's decode
  TOLERANCE,     // within `levels` of it, for the reason given
  OPENED,        // only opened, fed junk and a related stream
  NOT_ENCODABLE  // the ffmpeg program has no encoder for the codec
};

struct CodecVerdict {
  const char *componentName;
  Verdict verdict;
  int levels;       // TOLERANCE: largest difference in 8-bit levels or 16-bit units
  const char *why;  // "" for EXACT
  // The stream it was verified with (EXACT and TOLERANCE).
  bool video;
  const char *file;  // the container by extension; "%03d.EXT": one file a picture
  int width, height, fps;  // video
  int rate, channels;      // audio
  const char *encode;      // the ffmpeg program's encoder arguments
  const char *source;      // lossless video: the encoder's pixel format; audio: "lossless" or ""
  bool lossless() const { return source[0] != '\0'; }
  bool verified() const { return verdict == Verdict::EXACT || verdict == Verdict::TOLERANCE; }
};

// One entry per catalogue row, in catalogue order.
const std::vector<CodecVerdict> &codecVerdicts();
const CodecVerdict *findCodecVerdict(const std::string &componentName);

// "exact", "within 2 levels: why", "opened only: why", "not encodable here".
std::string describeVerdict(const CodecVerdict &v);
// The stream's parameters in words ("176x144, 10 fps, avi: -c:v h263").
std::string describeStream(const CodecVerdict &v);

// The ffmpeg program's lavfi graph of the row's source: a second of
// testsrc2 pictures or half a second of a 440 Hz tone.
std::string sourceGraph(const CodecVerdict &v);
// The ffmpeg program's arguments, up to the output path, that make the
// row's stream; `path` is where it goes (the first picture's for a sequence:
// see streamPath).
std::string streamArguments(const CodecVerdict &v);
// Where the row's stream goes in `dir`: a file, or a "%03d" sequence.
std::string streamPath(const CodecVerdict &v, const std::string &dir);
// Audio: the rate and channel arguments of the row's stream.
std::string audioShape(const CodecVerdict &v);

// The support table as Markdown, one line per catalogue row; `speeds` maps
// a component name to its decoding time against the ffmpeg program's.
std::string codecTableMarkdown(const std::map<std::string, std::string> &speeds);

}  // namespace android

#endif
