// Media for the decoder tests, made at test time with the ffmpeg program,
// demuxed with libavformat, and reference decodes by the ffmpeg program.
#ifndef QIRO_FFMPEG_TESTS_TEST_MEDIA_H
#define QIRO_FFMPEG_TESTS_TEST_MEDIA_H

#include <cstdint>
#include <string>
#include <vector>

namespace qiro_test {

using Bytes = std::vector<uint8_t>;

// A fresh directory for this test program's files.
const std::string &scratchDir();
// Runs the ffmpeg program with `args`; true when it succeeded.
bool runFfmpeg(const std::string &args);
// Makes `name` in the scratch directory from `inputArgs` (lavfi sources and
// encoder options) unless it exists; returns its path or "" on failure.
std::string makeMedia(const std::string &name, const std::string &inputArgs);
// What the ffmpeg program decodes from `path` with `outputArgs` (for example
// "-f rawvideo -pix_fmt yuv420p"). Audio ("-f s16le") takes the options in
// $QIRO_REFERENCE_AUDIO_FLAGS too, unless `audioFlags` is false.
Bytes ffmpegDecode(const std::string &path, const std::string &outputArgs,
                   const std::string &inputArgs = "", bool audioFlags = true);
Bytes readFile(const std::string &path);

struct Stream {
  int codecId = 0;  // AVCodecID
  bool video = false;
  Bytes extradata;
  std::vector<Bytes> packets;
  int width = 0, height = 0;
  int channels = 0, sampleRate = 0, bitsPerSample = 0, blockAlign = 0;
};

// The first stream of `path`; H.264 packets in length-prefixed form are
// rewritten with start codes, as a player hands them to a decoder.
Stream demux(const std::string &path);

}  // namespace qiro_test

#endif
