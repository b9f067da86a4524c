// qiro-decode-bench: decodes one 720p H.264 stream (10 s, B-frames) three
// ways in one run — the video plug-in over OpenMAX IL through the decoder
// tool's client, libavcodec directly in this process with the same settings,
// and the ffmpeg program — and prints the ratios; then the same with more
// than one decoding thread against the ffmpeg program with its default
// threads; then the decoder tool, as a program, against the ffmpeg program
// writing the same raw pictures, run in turns. Run on request:
// qiro-decode-bench [INPUT]. Build without the sanitizers for meaningful
// numbers.
//
// qiro-decode-bench --sweep: for each row of the verdict table verified with
// a stream, that stream decoded through the row's component (one thread)
// against the ffmpeg program decoding it to the same output format, and
// prints "COMPONENT RATIO" lines (component time / the program's, median of
// alternated runs): the speed column of docs/codecs.md. Component names
// after --sweep measure only those.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <limits.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "CodecVerdicts.h"
#include "DecodeSession.h"
#include "MediaSource.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// CPU seconds of this process (all threads) and of its finished children.
double processCpu() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}
double childrenCpu() {
  rusage ru;
  getrusage(RUSAGE_CHILDREN, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Wall and CPU seconds of one run; the best of several runs is kept.
struct Cost {
  double wall = 1e30, cpu = 1e30;
  void keepBest(double w, double c) {
    wall = std::min(wall, w);
    cpu = std::min(cpu, c);
  }
};

// FNV-1a over every output byte, to check that all paths give one result.
struct Hash {
  uint64_t value = 1469598103934665603ULL;
  void add(const uint8_t *p, size_t n) {
    for (size_t i = 0; i < n; ++i) value = (value ^ p[i]) * 1099511628211ULL;
  }
};

double viaPlugin(const std::string &input, int threads, long long *frames, uint64_t *hash) {
  qiro::DecodeOptions options;
  options.input = input;
  options.threads = threads;
  Hash h;
  bool hashing = hash != nullptr;
  Clock::time_point t = Clock::now();
  qiro::DecodeResult r = qiro::runDecode(options, [&](const uint8_t *data, size_t size, int64_t) {
    if (hashing) h.add(data, size);
  });
  double seconds = since(t);
  if (!r.error.empty()) {
    std::fprintf(stderr, "plug-in decode failed: %s\n", r.error.c_str());
    std::exit(1);
  }
  *frames = r.frames;
  if (hash != nullptr) *hash = h.value;
  return seconds;
}

// The same work without OpenMAX IL: demux, decode with one thread and
// non-reference pictures skipped, and receive every picture.
double direct(const std::string &input, long long *frames, bool copyOut) {
  Clock::time_point t = Clock::now();
  qiro::MediaSource source;
  if (!source.open(input).empty()) std::exit(1);
  const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext *ctx = avcodec_alloc_context3(codec);
  const auto &extra = source.info().extradata;
  ctx->extradata = static_cast<uint8_t *>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  std::copy(extra.begin(), extra.end(), ctx->extradata);
  ctx->extradata_size = static_cast<int>(extra.size());
  ctx->thread_count = 1;
  ctx->skip_frame = AVDISCARD_NONREF;
  if (avcodec_open2(ctx, codec, nullptr) < 0) std::exit(1);
  AVFrame *frame = av_frame_alloc();
  AVPacket *pkt = av_packet_alloc();
  qiro::Packet packet;
  *frames = 0;
  std::vector<uint8_t> picture;
  auto receive = [&] {
    while (avcodec_receive_frame(ctx, frame) == 0) {
      ++*frames;
      if (copyOut) {
        // Hand the picture on as packed 4:2:0, as the plug-in does.
        int w = frame->width, h = frame->height;
        picture.resize(static_cast<size_t>(w) * h * 3 / 2);
        uint8_t *dst = picture.data();
        for (int p = 0; p < 3; ++p) {
          int pw = p == 0 ? w : w / 2, ph = p == 0 ? h : h / 2;
          for (int y = 0; y < ph; ++y, dst += pw) {
            std::memcpy(dst, frame->data[p] + static_cast<ptrdiff_t>(y) * frame->linesize[p], pw);
          }
        }
      }
      av_frame_unref(frame);
    }
  };
  while (source.next(&packet)) {
    pkt->data = packet.data.data();
    pkt->size = static_cast<int>(packet.data.size());
    avcodec_send_packet(ctx, pkt);
    receive();
  }
  avcodec_send_packet(ctx, nullptr);
  receive();
  double seconds = since(t);
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return seconds;
}

double ffmpegProgram(const std::string &input, const std::string &threads) {
  std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error " + threads +
                    " -skip_frame noref -i '" + input + "' -f null - </dev/null";
  Clock::time_point t = Clock::now();
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "the ffmpeg program failed\n");
    std::exit(1);
  }
  return since(t);
}

// Wall and CPU seconds of one shell command; exits if it fails.
std::pair<double, double> timeCommand(const std::string &cmd) {
  double c = childrenCpu();
  Clock::time_point t = Clock::now();
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", cmd.c_str());
    std::exit(1);
  }
  return {since(t), childrenCpu() - c};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The decoder tool beside this program, as a player would run it, against
// the ffmpeg program doing the same work: one thread, non-reference pictures
// skipped, raw 4:2:0 pictures written to /dev/null. The two take turns, and
// the ratio of each pair is kept, so that a slow spell of the machine falls
// on both sides of one ratio.
void toolAgainstProgram(const std::string &input, int pairs) {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return;
  std::string dir(self, static_cast<size_t>(n));
  dir.erase(dir.rfind('/') + 1);
  std::string tool = dir + "qiro-omx-decode";
  if (access(tool.c_str(), X_OK) != 0) {
    std::printf("decoder tool: %s not found, not measured\n", tool.c_str());
    return;
  }
  std::string toolCmd = "'" + tool + "' '" + input + "' --threads 1 --quiet -o /dev/null </dev/null";
  std::string progCmd = "ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -skip_frame noref -i '" +
                        input + "' -f rawvideo -pix_fmt yuv420p -y /dev/null </dev/null";
  std::vector<double> wall, cpu, toolWall, progWall;
  for (int i = 0; i < pairs; ++i) {
    auto a = timeCommand(toolCmd);
    auto b = timeCommand(progCmd);
    wall.push_back(a.first / b.first);
    cpu.push_back(a.second / b.second);
    toolWall.push_back(a.first);
    progWall.push_back(b.first);
  }
  std::printf("decoder tool against the ffmpeg program, one thread, raw pictures to /dev/null,\n"
              "%d alternated pairs (medians):\n", pairs);
  std::printf("  qiro-omx-decode    %.3f s wall\n", median(toolWall));
  std::printf("  ffmpeg program     %.3f s wall\n", median(progWall));
  std::printf("  tool / ffmpeg = %.3f wall, %.3f CPU (median of the pairs' ratios)\n", median(wall),
              median(cpu));
}

// The ffmpeg program's own decoding time of `input` (its -benchmark
// report, without its start-up), one thread, to the component's output
// format; negative when it failed.
double programDecodeSeconds(const std::string &input, bool video) {
  std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel info -benchmark -threads 1 -filter_threads 1 -i '" +
                    input + "' " + (video ? "-an -f rawvideo -pix_fmt yuv420p" : "-vn -f s16le") +
                    " -y /dev/null 2>&1 </dev/null";
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) return -1;
  char line[512];
  double rtime = -1;
  while (std::fgets(line, sizeof line, p) != nullptr) {
    const char *r = std::strstr(line, "rtime=");
    if (std::strncmp(line, "bench: utime=", 13) == 0 && r != nullptr) rtime = std::atof(r + 6);
  }
  return pclose(p) == 0 ? rtime : -1;
}

int sweep(const std::vector<std::string> &only) {
  char dirTemplate[] = "/tmp/qiro-sweep-bench-XXXXXX";
  const char *dir = mkdtemp(dirTemplate);
  if (dir == nullptr) return 1;
  const int runs = 7;
  for (const android::CodecVerdict &v : android::codecVerdicts()) {
    if (!v.verified()) continue;
    if (!only.empty() && std::find(only.begin(), only.end(), v.componentName) == only.end()) continue;
    std::string path = android::streamPath(v, dir);
    std::string make = "ffmpeg -nostdin -hide_banner -loglevel error -y " +
                       android::streamArguments(v) + " '" + path + "' </dev/null";
    if (std::system(make.c_str()) != 0) {
      std::fprintf(stderr, "%s: the stream could not be made\n", v.componentName);
      continue;
    }
    qiro::DecodeOptions options;
    options.input = path;
    options.component = v.componentName;
    options.preferAudio = !v.video;
    options.allPictures = true;
    options.threads = 1;
    // One untimed run first: the first decode of a kind pays for pages and
    // tables that later ones find ready.
    qiro::runDecode(options);
    std::vector<double> ratios;
    for (int i = 0; i < runs; ++i) {
      qiro::DecodeResult r = qiro::runDecode(options);
      double program = programDecodeSeconds(path, v.video);
      if (!r.error.empty() || program <= 0 || r.seconds <= 0) break;
      ratios.push_back(r.seconds / program);
    }
    if (ratios.size() == static_cast<size_t>(runs)) {
      std::printf("%s %.2f\n", v.componentName, median(ratios));
    } else {
      std::fprintf(stderr, "%s: not measured\n", v.componentName);
    }
    std::fflush(stdout);
  }
  std::string clean = std::string("rm -rf '") + dir + "'";
  return std::system(clean.c_str()) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  av_log_set_level(AV_LOG_ERROR);
  if (argc >= 2 && std::strcmp(argv[1], "--sweep") == 0) {
    return sweep(std::vector<std::string>(argv + 2, argv + argc));
  }
  std::string input;
  if (argc > 1) {
    input = argv[1];
  } else {
    input = "/tmp/qiro-bench-720p-" + std::to_string(getpid()) + ".mp4";
    std::printf("making a 10 s 720p H.264 stream with B-frames...\n");
    std::string make = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                       "\"testsrc2=size=1280x720:rate=30,noise=alls=8:allf=t\" -t 10 -c:v libx264 "
                       "-preset veryfast "
                       "-bf 3 -pix_fmt yuv420p '" + input + "' </dev/null";
    if (std::system(make.c_str()) != 0) return 1;
  }
  const int runs = 9;
  long long pluginFrames = 0, directFrames = 0, manyFrames = 0;
  uint64_t oneThreadHash = 0, manyThreadHash = 0;
  viaPlugin(input, 1, &pluginFrames, &oneThreadHash);  // warm-up, and the reference hashes
  viaPlugin(input, 0, &manyFrames, &manyThreadHash);
  // The three paths take turns, so that load from elsewhere falls on all.
  Cost plugin, lib, libCopy, prog, pluginMany, progMany;
  // Plug-in over direct + copy, round by round: the two run back to back.
  std::vector<double> roundWall, roundCpu;
  for (int i = 0; i < runs; ++i) {
    double c = processCpu();
    double w = viaPlugin(input, 1, &pluginFrames, nullptr);
    double pluginWall = w, pluginCpu = processCpu() - c;
    plugin.keepBest(w, pluginCpu);
    c = processCpu();
    w = direct(input, &directFrames, true);
    double copyCpu = processCpu() - c;
    libCopy.keepBest(w, copyCpu);
    roundWall.push_back(pluginWall / w);
    roundCpu.push_back(pluginCpu / copyCpu);
    c = processCpu();
    w = direct(input, &directFrames, false);
    lib.keepBest(w, processCpu() - c);
    c = childrenCpu();
    w = ffmpegProgram(input, "-threads 1");
    prog.keepBest(w, childrenCpu() - c);
    c = processCpu();
    w = viaPlugin(input, 0, &manyFrames, nullptr);
    pluginMany.keepBest(w, processCpu() - c);
    c = childrenCpu();
    w = ffmpegProgram(input, "");
    progMany.keepBest(w, childrenCpu() - c);
  }
  std::printf("one thread: %lld pictures (direct %lld), best of %d runs, wall / CPU seconds\n",
              pluginFrames, directFrames, runs);
  std::printf("  plug-in over OMX   %.3f / %.3f\n", plugin.wall, plugin.cpu);
  std::printf("  libavcodec direct  %.3f / %.3f (pictures left in the decoder)\n", lib.wall, lib.cpu);
  std::printf("  direct + copy out  %.3f / %.3f (pictures copied out as packed 4:2:0)\n",
              libCopy.wall, libCopy.cpu);
  std::printf("  ffmpeg program     %.3f / %.3f\n", prog.wall, prog.cpu);
  std::printf("  plug-in / direct + copy = %.3f wall, %.3f CPU (best against best)\n",
              plugin.wall / libCopy.wall, plugin.cpu / libCopy.cpu);
  std::printf("  plug-in / direct + copy = %.3f wall, %.3f CPU (median of the rounds' ratios)\n",
              median(roundWall), median(roundCpu));
  std::printf("  plug-in / direct        = %.3f wall, %.3f CPU\n", plugin.wall / lib.wall,
              plugin.cpu / lib.cpu);
  std::printf("  plug-in / ffmpeg        = %.3f wall, %.3f CPU\n", plugin.wall / prog.wall,
              plugin.cpu / prog.cpu);
  std::printf("threads (decoder's choice, %ld cores): %lld pictures, output %s one thread's\n",
              sysconf(_SC_NPROCESSORS_ONLN), manyFrames,
              manyThreadHash == oneThreadHash ? "identical to" : "DIFFERENT from");
  std::printf("  plug-in over OMX   %.3f s wall (speed-up %.2fx over one thread)\n",
              pluginMany.wall, plugin.wall / pluginMany.wall);
  std::printf("  ffmpeg program     %.3f s wall (default threads; %.2fx over its one thread)\n",
              progMany.wall, prog.wall / progMany.wall);
  std::printf("  plug-in / ffmpeg = %.3f wall\n", pluginMany.wall / progMany.wall);
  toolAgainstProgram(input, 15);
  if (argc <= 1) std::remove(input.c_str());
  return manyThreadHash == oneThreadHash ? 0 : 1;
}
