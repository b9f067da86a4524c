// The streams the decoder tests make with the ffmpeg program and hold to its
// decode, in one table: the decoder core's test, the decoder tool's
// conformance test and the gst-omx test each play the rows marked for them,
// over a clip of their own (picture size, length).
#ifndef QIRO_FFMPEG_TESTS_TEST_STREAMS_H
#define QIRO_FFMPEG_TESTS_TEST_STREAMS_H

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

namespace qiro_test {

// The tests that play a row.
enum StreamUse : unsigned { kCoreTest = 1, kToolTest = 2, kGstTest = 4 };

struct VideoStream {
  const char *file;       // made under this name; the extension picks the container
  const char *encode;     // the ffmpeg program's options after the clip
  const char *component;
  const char *pixFmt;     // the reference decode's pixel format
  int tolerance;          // pictures converted by libswscale may differ by this much
  const char *gstDecode;  // gst-omx's demuxer, parser and decoder
  unsigned uses;
};

// A row plays `sine` (the lavfi source's frequency and rate) for the test's
// length, encoded with `encode`.
struct AudioStream {
  const char *file;
  const char *sine;
  const char *encode;
  const char *component;
  // On 32-bit ARM the core's decode of this codec is the ffmpeg program's
  // with or without its SIMD, depending on what the process decoded before.
  bool eitherSimd;
  unsigned uses;
};

inline const VideoStream kVideoStreams[] = {
    // H.264 at a width whose chroma rows GStreamer pads (in its clip).
    {"h264.mp4", "-c:v libx264 -bf 3 -pix_fmt yuv420p", "OMX.qiro.video.decoder.h264", "yuv420p", 0,
     "qtdemux ! h264parse ! omxh264dec", kCoreTest | kToolTest | kGstTest},
    {"h264-444.mp4", "-c:v libx264 -bf 2 -pix_fmt yuv444p", "OMX.qiro.video.decoder.h264",
     "yuv420p", 2, nullptr, kToolTest},
    // A key picture larger than the component's smallest input buffer.
    {"mpeg4.mp4", "-c:v mpeg4 -bf 2 -q:v 4", "OMX.qiro.video.decoder.mpeg4", "yuv420p", 0,
     "qtdemux ! mpeg4videoparse ! omxmpeg4videodec", kCoreTest | kToolTest | kGstTest},
    {"mpeg2.mpg", "-c:v mpeg2video -bf 2 -q:v 4", "OMX.qiro.video.decoder.mpeg2video", "yuv420p",
     0, nullptr, kToolTest},
    {"mpeg2.m2v", "-c:v mpeg2video -bf 2 -q:v 4", "OMX.qiro.video.decoder.mpeg2video", "yuv420p",
     0, "mpegvideoparse ! omxmpeg2videodec", kGstTest},
    {"h263.3gp", "-c:v h263 -q:v 4 -s 176x144", "OMX.qiro.video.decoder.h263", "yuv420p", 0,
     "qtdemux ! h263parse ! omxh263dec", kToolTest | kGstTest},
    {"vp8.webm", "-c:v libvpx -b:v 300k", "OMX.qiro.video.decoder.vp8", "yuv420p", 0, nullptr,
     kCoreTest | kToolTest},
    {"theora.ogv", "-c:v libtheora -q:v 6", "OMX.qiro.video.decoder.theora", "yuv420p", 0, nullptr,
     kToolTest},
    {"mjpeg.avi", "-c:v mjpeg -pix_fmt yuvj420p", "OMX.qiro.video.decoder.mjpeg", "yuvj420p", 0,
     nullptr, kCoreTest | kToolTest},
    {"mjpeg.mkv", "-c:v mjpeg -pix_fmt yuvj420p", "OMX.qiro.video.decoder.mjpeg", "yuvj420p", 0,
     "matroskademux ! jpegparse ! omxmjpegdec", kGstTest},
    {"png.mov", "-c:v png", "OMX.qiro.video.decoder.png", "yuv420p", 2, nullptr, kToolTest},
};

inline const AudioStream kAudioStreams[] = {
    {"stereo.m4a", "f=440:r=44100", "-ac 2 -c:a aac", "OMX.qiro.audio.decoder.aac", false,
     kToolTest},
    {"stereo.aac", "f=440:r=44100", "-ac 2 -c:a aac -b:a 96k", "OMX.qiro.audio.decoder.aac", false,
     kCoreTest | kToolTest},
    // Without the encoder's delay and padding (LAME's tag): the core
    // decodes every sample.
    {"mono-untagged.mp3", "f=440:r=22050", "-c:a libmp3lame -write_xing 0",
     "OMX.qiro.audio.decoder.mp3", false, kCoreTest},
    {"mono.mp3", "f=440:r=22050", "-c:a libmp3lame", "OMX.qiro.audio.decoder.mp3", false,
     kToolTest},
    {"stereo.mp2", "f=440:r=48000", "-ac 2 -c:a mp2", "OMX.qiro.audio.decoder.mp2", false,
     kToolTest},
    {"stereo.ac3", "f=440:r=48000", "-ac 2 -c:a ac3", "OMX.qiro.audio.decoder.ac3", false,
     kToolTest},
    {"stereo.flac", "f=300:r=48000", "-ac 2 -c:a flac", "OMX.qiro.audio.decoder.flac", false,
     kCoreTest | kToolTest},
    {"stereo-alac.m4a", "f=300:r=44100", "-ac 2 -c:a alac", "OMX.qiro.audio.decoder.alac", false,
     kToolTest},
    {"stereo.ogg", "f=500:r=44100", "-ac 2 -c:a libvorbis", "OMX.qiro.audio.decoder.vorbis", true,
     kCoreTest | kToolTest},
    // Several codec frames in each packet: the last ones are still queued in
    // the codec at end of stream.
    {"ima.wav", "f=440:r=22050", "-c:a adpcm_ima_wav", "OMX.qiro.audio.decoder.adpcm-ima-wav",
     false, kCoreTest | kToolTest},
    {"ms.wav", "f=440:r=22050", "-ac 2 -c:a adpcm_ms", "OMX.qiro.audio.decoder.adpcm-ms", false,
     kCoreTest | kToolTest},
    {"u8.wav", "f=440:r=8000", "-c:a pcm_u8", "OMX.qiro.audio.decoder.pcm-u8", false,
     kCoreTest | kToolTest},
    {"s16be.aiff", "f=440:r=16000", "-ac 2 -c:a pcm_s16be", "OMX.qiro.audio.decoder.pcm-s16be",
     false, kToolTest},
    {"s24le.wav", "f=440:r=48000", "-c:a pcm_s24le", "OMX.qiro.audio.decoder.pcm-s24le", false,
     kToolTest},
    {"f32le.wav", "f=440:r=48000", "-c:a pcm_f32le", "OMX.qiro.audio.decoder.pcm-f32le", false,
     kToolTest},
    {"alaw.wav", "f=440:r=8000", "-c:a pcm_alaw", "OMX.qiro.audio.decoder.pcm-alaw", false,
     kToolTest},
    {"mulaw.wav", "f=440:r=8000", "-c:a pcm_mulaw", "OMX.qiro.audio.decoder.pcm-mulaw", false,
     kToolTest},
};

// The rows a test plays.
template <typename Row, size_t N>
std::vector<Row> streamsFor(const Row (&rows)[N], StreamUse use) {
  std::vector<Row> chosen;
  for (const Row &r : rows) {
    if ((r.uses & use) != 0) chosen.push_back(r);
  }
  return chosen;
}

// Test names and messages show the stream's file.
inline void PrintTo(const VideoStream &s, std::ostream *os) { *os << s.file; }
inline void PrintTo(const AudioStream &s, std::ostream *os) { *os << s.file; }

// A test name from a file name: letters and digits only.
inline std::string testName(const char *file) {
  std::string name;
  for (const char *p = file; *p != '\0'; ++p) {
    if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
  }
  return name;
}

}  // namespace qiro_test

#endif
