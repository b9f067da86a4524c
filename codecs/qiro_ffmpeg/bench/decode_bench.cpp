// qiro-decode-bench: decodes one 720p H.264 stream (10 s, B-frames) three
// ways in one run — the video plug-in over OpenMAX IL through the decoder
// tool's client, libavcodec directly in this process with the same settings,
// and the ffmpeg program — and prints the ratios; then the same with more
// than one decoding thread against the ffmpeg program with its default
// threads. Run on request: qiro-decode-bench [INPUT]. Build without the
// sanitizers for meaningful numbers.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

}  // namespace

int main(int argc, char **argv) {
  av_log_set_level(AV_LOG_ERROR);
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
  const int runs = 5;
  long long pluginFrames = 0, directFrames = 0, manyFrames = 0;
  uint64_t oneThreadHash = 0, manyThreadHash = 0;
  viaPlugin(input, 1, &pluginFrames, &oneThreadHash);  // warm-up, and the reference hashes
  viaPlugin(input, 0, &manyFrames, &manyThreadHash);
  // The three paths take turns, so that load from elsewhere falls on all.
  Cost plugin, lib, libCopy, prog, pluginMany, progMany;
  for (int i = 0; i < runs; ++i) {
    double c = processCpu();
    double w = viaPlugin(input, 1, &pluginFrames, nullptr);
    plugin.keepBest(w, processCpu() - c);
    c = processCpu();
    w = direct(input, &directFrames, false);
    lib.keepBest(w, processCpu() - c);
    c = processCpu();
    w = direct(input, &directFrames, true);
    libCopy.keepBest(w, processCpu() - c);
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
  std::printf("  plug-in / direct + copy = %.3f wall, %.3f CPU\n", plugin.wall / libCopy.wall,
              plugin.cpu / libCopy.cpu);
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
  if (argc <= 1) std::remove(input.c_str());
  return manyThreadHash == oneThreadHash ? 0 : 1;
}
