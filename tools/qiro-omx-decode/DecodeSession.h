// One decode of a media file through a decoder plug-in over OpenMAX IL, as a
// media player drives it: demux, choose and load the component, hand over
// the stream parameters and codec-specific data, feed time-stamped packets,
// follow port-settings changes, and collect the output.
#ifndef QIRO_OMX_DECODE_DECODESESSION_H
#define QIRO_OMX_DECODE_DECODESESSION_H

#include <cstdint>
#include <functional>
#include <string>

namespace qiro {

struct DecodeOptions {
  std::string input;
  std::string output;     // raw 4:2:0 video or a WAV file; empty: none
  std::string component;  // empty: chosen from the stream's codec
  bool preferAudio = false;
  long long maxFrames = -1;  // stop after this many pictures or audio buffers
  long long snapshotFrame = -1;
  std::string snapshotPath;
  int threads = -1;  // video decoding threads; -1 leaves the component's choice
  bool allPictures = false;  // also the pictures no other picture refers to
  bool progress = false;
  std::string pluginDir;  // empty: the loader's default
};

struct DecodeResult {
  std::string component;
  bool video = false;
  long long frames = 0;  // pictures, or audio output buffers
  long long samples = 0; // audio: sample frames (all channels together count once)
  long long bytes = 0;
  double seconds = 0;         // wall time of the decode (from start to end of stream)
  double mediaSeconds = 0;    // duration of the stream
  int width = 0, height = 0;  // last picture size
  int channels = 0, sampleRate = 0;
  int errorEvents = 0;
  int reconfigurations = 0;
  std::string error;  // why the decode failed; empty when it ran to the end
};

// Called for each output buffer with data (after it has been written).
using FrameObserver = std::function<void(const uint8_t *data, size_t size, int64_t timeUs)>;

DecodeResult runDecode(const DecodeOptions &options, const FrameObserver &observer = {});

}  // namespace qiro

#endif
