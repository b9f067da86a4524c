// gst-pipeline-driver: runs a GStreamer pipeline and seeks it or stops it in
// mid-stream, which gst-launch-1.0 cannot do. GStreamer is loaded at run
// time through its stable C interface, so the build needs no GStreamer
// development files.
//   gst-pipeline-driver seek MS PIPELINE...   preroll, flush-seek to MS, play to the end
//   gst-pipeline-driver stop MS PIPELINE...   play, and stop the pipeline after MS
// Exit 0 when the pipeline reached its end (seek) or was stopped (stop)
// without an error message on its bus.
#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// The few GStreamer 1.x values used here (gst/gstelement.h, gstformat.h,
// gstsegment.h, gstmessage.h, gstclock.h).
constexpr int kStateNull = 1, kStatePaused = 3, kStatePlaying = 4;
constexpr int kFormatTime = 3;
constexpr int kSeekFlagFlush = 1 << 0, kSeekFlagKeyUnit = 1 << 2;
constexpr int kMessageEos = 1 << 0, kMessageError = 1 << 1;
constexpr uint64_t kSecond = 1000000000ull;
constexpr int kStateChangeFailure = 0;

struct Gst {
  void (*init)(int *, char ***);
  void *(*parseLaunch)(const char *, void **);
  int (*setState)(void *, int);
  int (*getState)(void *, int *, int *, uint64_t);
  int (*seekSimple)(void *, int, int, int64_t);
  void *(*getBus)(void *);
  void *(*popFiltered)(void *, uint64_t, int);
  void (*unref)(void *);
  void (*miniObjectUnref)(void *);
  const void *(*messageStructure)(void *);
};

template <typename F>
bool bind(void *lib, const char *name, F *fn) {
  *fn = reinterpret_cast<F>(dlsym(lib, name));
  if (*fn == nullptr) std::fprintf(stderr, "gst-pipeline-driver: no %s in GStreamer\n", name);
  return *fn != nullptr;
}

int fail(const char *what) {
  std::fprintf(stderr, "gst-pipeline-driver: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4 || (std::strcmp(argv[1], "seek") != 0 && std::strcmp(argv[1], "stop") != 0)) {
    std::fprintf(stderr, "usage: gst-pipeline-driver seek|stop MS PIPELINE...\n");
    return 2;
  }
  bool seek = std::strcmp(argv[1], "seek") == 0;
  long long ms = std::atoll(argv[2]);
  std::string description;
  for (int i = 3; i < argc; ++i) description += std::string(i > 3 ? " " : "") + argv[i];

  void *lib = dlopen("libgstreamer-1.0.so.0", RTLD_NOW | RTLD_GLOBAL);
  if (lib == nullptr) return fail(dlerror());
  Gst g{};
  if (!bind(lib, "gst_init", &g.init) || !bind(lib, "gst_parse_launch", &g.parseLaunch) ||
      !bind(lib, "gst_element_set_state", &g.setState) ||
      !bind(lib, "gst_element_get_state", &g.getState) ||
      !bind(lib, "gst_element_seek_simple", &g.seekSimple) ||
      !bind(lib, "gst_element_get_bus", &g.getBus) ||
      !bind(lib, "gst_bus_timed_pop_filtered", &g.popFiltered) ||
      !bind(lib, "gst_object_unref", &g.unref) ||
      !bind(lib, "gst_mini_object_unref", &g.miniObjectUnref) ||
      !bind(lib, "gst_message_get_structure", &g.messageStructure)) {
    return 1;
  }
  g.init(nullptr, nullptr);
  void *error = nullptr;
  void *pipeline = g.parseLaunch(description.c_str(), &error);
  if (pipeline == nullptr || error != nullptr) return fail("the pipeline does not parse");
  void *bus = g.getBus(pipeline);
  int result = 0;
  auto errorOnBus = [&](uint64_t timeout) {
    void *msg = g.popFiltered(bus, timeout, kMessageError | kMessageEos);
    if (msg == nullptr) return false;
    // An end-of-stream message carries no structure, an error message does.
    bool isError = g.messageStructure(msg) != nullptr;
    g.miniObjectUnref(msg);
    return isError;
  };
  if (seek) {
    if (g.setState(pipeline, kStatePaused) == kStateChangeFailure ||
        g.getState(pipeline, nullptr, nullptr, 20 * kSecond) == kStateChangeFailure) {
      result = fail("the pipeline does not preroll");
    } else if (!g.seekSimple(pipeline, kFormatTime, kSeekFlagFlush | kSeekFlagKeyUnit,
                             ms * 1000000)) {
      result = fail("the seek was refused");
    } else {
      g.setState(pipeline, kStatePlaying);
      if (errorOnBus(60 * kSecond)) result = fail("error on the bus after the seek");
    }
  } else {
    g.setState(pipeline, kStatePlaying);
    if (errorOnBus(static_cast<uint64_t>(ms) * 1000000)) result = fail("error on the bus");
  }
  // Down to NULL from wherever it is: for a stopped pipeline with buffers
  // still inside the decoder.
  if (g.setState(pipeline, kStateNull) == kStateChangeFailure) result = fail("stop failed");
  g.unref(bus);
  g.unref(pipeline);
  return result;
}
