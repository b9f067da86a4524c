// qiro-omx-decode: decodes a media file through a qiro decoder plug-in over
// OpenMAX IL, as a media player would, and writes raw 4:2:0 video or a WAV
// file.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "CodecVerdicts.h"
#include "DecodeSession.h"

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: qiro-omx-decode INPUT [-o OUT] [--component NAME] [--frames N]\n"
               "                       [--snapshot N:FILE.png] [--audio] [--threads N]\n"
               "                       [--all-pictures] [--quiet]\n"
               "       qiro-omx-decode --list\n"
               "       qiro-omx-decode --support-table [SPEEDS]\n"
               "  -o OUT         raw planar YUV 4:2:0 (video) or a WAV file (audio)\n"
               "  --component    decoder component, e.g. OMX.qiro.video.decoder.h264\n"
               "                 (default: chosen from the stream's codec)\n"
               "  --frames N     stop after N pictures (audio: output buffers)\n"
               "  --snapshot N:FILE.png  write picture N (counting from 0) as PNG\n"
               "  --audio        decode the audio stream of a file that also has video\n"
               "  --threads N    video decoding threads (0: the decoder's choice)\n"
               "  --all-pictures decode every picture, also those no other picture refers to\n"
               "                 (by default they are skipped)\n"
               "  --quiet        no progress and no report\n"
               "  --list         every component with what is known of it: verified exact,\n"
               "                 within a tolerance, opened only, or not encodable here\n"
               "  --support-table [SPEEDS]  the same as a Markdown table (docs/codecs.md),\n"
               "                 with the speed ratios of the file SPEEDS (lines: NAME RATIO)\n");
}

// Accepts only a whole non-negative decimal number: "", "5x" and "-1" are rejected.
bool parseCount(const char *text, long long *value) {
  char *end = nullptr;
  long long v = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || v < 0) return false;
  *value = v;
  return true;
}

void listComponents() {
  for (const android::CodecVerdict &v : android::codecVerdicts()) {
    std::printf("%-42s %s\n", v.componentName, android::describeVerdict(v).c_str());
  }
}

// The file holds whitespace-separated NAME RATIO pairs; a repeated name keeps its last ratio, and
// reading stops at the first incomplete pair.
int printSupportTable(const char *speedsPath) {
  std::map<std::string, std::string> speeds;
  if (speedsPath != nullptr) {
    std::ifstream in(speedsPath);
    if (!in) {
      std::fprintf(stderr, "qiro-omx-decode: cannot read %s\n", speedsPath);
      return 1;
    }
    std::string name, ratio;
    while (in >> name >> ratio) speeds[name] = ratio;
  }
  std::fputs(android::codecTableMarkdown(speeds).c_str(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  // Both table modes count only as the sole first argument; anywhere else they reach the
  // unknown-option branch and exit with 2.
  if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
    listComponents();
    return 0;
  }
  if ((argc == 2 || argc == 3) && std::strcmp(argv[1], "--support-table") == 0) {
    return printSupportTable(argc == 3 ? argv[2] : nullptr);
  }
  qiro::DecodeOptions options;
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Consumes the next argument by advancing `i`, so the loop skips it; a missing value ends the
    // program with status 2.
    auto value = [&](const char *name) -> const char * {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "qiro-omx-decode: %s needs a value\n", name);
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "-o") {
      options.output = value("-o");
    } else if (arg == "--component") {
      options.component = value("--component");
    } else if (arg == "--frames") {
      if (!parseCount(value("--frames"), &options.maxFrames)) {
        std::fprintf(stderr, "qiro-omx-decode: --frames needs a count\n");
        return 2;
      }
    } else if (arg == "--snapshot") {
      // Split at the first colon: "3:pic.png" gives picture 3 and the path pic.png, while "3:" and
      // ":pic.png" are both rejected.
      std::string snapshot = value("--snapshot");
      size_t colon = snapshot.find(':');
      if (colon == std::string::npos || colon + 1 == snapshot.size() ||
          !parseCount(snapshot.substr(0, colon).c_str(), &options.snapshotFrame)) {
        std::fprintf(stderr, "qiro-omx-decode: --snapshot needs N:FILE.png\n");
        return 2;
      }
      options.snapshotPath = snapshot.substr(colon + 1);
    } else if (arg == "--threads") {
      long long threads = 0;
      // Accepts 0 to 64; without the option `threads` keeps the -1 of DecodeOptions.
      if (!parseCount(value("--threads"), &threads) || threads > 64) {
        std::fprintf(stderr, "qiro-omx-decode: --threads needs a count up to 64\n");
        return 2;
      }
      options.threads = static_cast<int>(threads);
    } else if (arg == "--all-pictures") {
      options.allPictures = true;
    } else if (arg == "--audio") {
      options.preferAudio = true;
    } else if (arg == "--quiet") {
      quiet = true;
    } else if (arg == "-h" || arg == "--help") {
      usage();
      return 0;
    } else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "qiro-omx-decode: unknown option %s\n", arg.c_str());
      usage();
      return 2;
    } else if (options.input.empty()) {
      options.input = arg;
    } else {
      usage();
      return 2;
    }
  }
  if (options.input.empty()) {
    usage();
    return 2;
  }
  // Progress is shown only when it is wanted and stderr is a terminal, so redirected output gets
  // none.
  options.progress = !quiet && isatty(STDERR_FILENO);
  av_log_set_level(AV_LOG_ERROR);

  // Exit status 0 on success, 1 when the decode fails, and 2 for bad usage.
  qiro::DecodeResult r = qiro::runDecode(options);
  if (!r.error.empty()) {
    std::fprintf(stderr, "qiro-omx-decode: %s\n", r.error.c_str());
    return 1;
  }
  if (!quiet) {
    // Both rates guard against a zero wall time; speed is media time over wall time, so 10 s of
    // media decoded in 2 s prints 5.00x.
    double fps = r.seconds > 0 ? r.frames / r.seconds : 0;
    double speed = r.seconds > 0 ? r.mediaSeconds / r.seconds : 0;
    if (r.video) {
      std::printf("%s: %lld frames %dx%d in %.3f s (%.1f fps, %.2fx real time)\n",
                  r.component.c_str(), r.frames, r.width, r.height, r.seconds, fps, speed);
    } else {
      std::printf("%s: %lld sample frames, %d ch %d Hz, %lld buffers in %.3f s (%.2fx real time)\n",
                  r.component.c_str(), r.samples, r.channels, r.sampleRate, r.frames, r.seconds,
                  speed);
    }
  }
  return 0;
}
