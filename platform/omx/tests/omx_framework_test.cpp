// The platform media framework driven through its whole life: plug-in
// loading, the state machine, buffers, a port-settings change, flushes and
// the MIME constants.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <media/stagefright/MediaDefs.h>
#include <media/stagefright/omx/SoftOMXPlugin.h>
#include <qiro/OmxClient.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using qiro::OmxClient;

struct Collected {
  std::vector<std::string> data;
  std::vector<OMX_U32> flags;
};

class FrameworkTest : public ::testing::Test {
 protected:
  android::SoftOMXPlugin loader{QIRO_LIB_DIR};
  OmxClient client{loader};
  Collected out;

  void SetUp() override {
    client.setTimeoutMs(20000);
    client.setOutputHandler([this](const OMX_BUFFERHEADERTYPE &b) {
      out.data.emplace_back(reinterpret_cast<const char *>(b.pBuffer + b.nOffset), b.nFilledLen);
      out.flags.push_back(b.nFlags);
    });
    ASSERT_EQ(client.create("OMX.qiro.test.copy", OMX_TEST_COPY_PLUGIN), OMX_ErrorNone)
        << loader.lastError();
  }

  void send(const std::string &s, OMX_U32 flags = 0) {
    OMX_BUFFERHEADERTYPE *in = client.dequeueInput();
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(client.queueInput(in, s.data(), s.size(), flags, 0), OMX_ErrorNone);
  }

  OMX_STATETYPE state() {
    OMX_STATETYPE s = OMX_StateInvalid;
    OMX_GetState(client.handle(), &s);
    return s;
  }
};

TEST_F(FrameworkTest, WholeLifeWithPortSettingsChangeAndFlush) {
  EXPECT_EQ(state(), OMX_StateLoaded);
  OMX_PARAM_PORTDEFINITIONTYPE def;
  ASSERT_EQ(client.portDefinition(1, &def), OMX_ErrorNone);
  EXPECT_EQ(def.nBufferSize, 1024u);
  EXPECT_EQ(def.bPopulated, OMX_FALSE);

  ASSERT_EQ(client.start(), OMX_ErrorNone);
  EXPECT_EQ(state(), OMX_StateExecuting);
  ASSERT_EQ(client.portDefinition(1, &def), OMX_ErrorNone);
  EXPECT_EQ(def.bPopulated, OMX_TRUE);

  send("hello");
  send("SIZE:4096");
  ASSERT_EQ(client.pumpUntil([&] { return client.reconfigurations() == 1; }), OMX_ErrorNone);
  ASSERT_EQ(client.portDefinition(1, &def), OMX_ErrorNone);
  EXPECT_EQ(def.nBufferSize, 4096u);
  EXPECT_EQ(def.bEnabled, OMX_TRUE);
  EXPECT_EQ(def.bPopulated, OMX_TRUE);

  std::string big(3000, 'x');
  send(big);
  ASSERT_EQ(client.pumpUntil([&] { return out.data.size() == 2; }), OMX_ErrorNone);
  EXPECT_EQ(out.data[0], "hello");
  EXPECT_EQ(out.data[1], big);

  // A flush hands back everything queued; decoding goes on afterwards.
  // More outputs than the client has buffers: each is handed back for the next.
  ASSERT_EQ(client.flush(OMX_ALL), OMX_ErrorNone);
  send("after flush");
  for (int i = 0; i < 6; ++i) send("more " + std::to_string(i));
  send("", OMX_BUFFERFLAG_EOS);
  ASSERT_EQ(client.waitForEndOfStream(), OMX_ErrorNone);
  ASSERT_EQ(out.data.size(), 10u);
  EXPECT_EQ(out.data[2], "after flush");
  EXPECT_EQ(out.data[8], "more 5");
  EXPECT_TRUE(out.flags[9] & OMX_BUFFERFLAG_EOS);

  ASSERT_EQ(client.stop(), OMX_ErrorNone);
  EXPECT_EQ(state(), OMX_StateLoaded);
  EXPECT_FALSE(client.hasError());
  // A second start works on the same component.
  ASSERT_EQ(client.start(), OMX_ErrorNone);
  send("again");
  ASSERT_EQ(client.pumpUntil([&] { return out.data.size() == 11; }), OMX_ErrorNone);
  ASSERT_EQ(client.stop(), OMX_ErrorNone);
  client.destroy();
}

TEST_F(FrameworkTest, CallsNeverOverlapWhileAnotherThreadQueriesParameters) {
  ASSERT_EQ(client.start(), OMX_ErrorNone);
  std::atomic<bool> done{false};
  std::thread other([&] {
    while (!done) {
      OMX_PARAM_PORTDEFINITIONTYPE def;
      std::memset(&def, 0, sizeof(def));
      def.nSize = sizeof(def);
      OMX_GetParameter(client.handle(), OMX_IndexParamPortDefinition, &def);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  for (int i = 0; i < 50; ++i) send("x" + std::to_string(i));
  ASSERT_EQ(client.pumpUntil([&] { return out.data.size() == 50; }), OMX_ErrorNone);
  done = true;
  other.join();
  void *lib = dlopen(OMX_TEST_COPY_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(lib, nullptr);
  auto overlapping = reinterpret_cast<int (*)()>(dlsym(lib, "testCopyOverlappingCalls"));
  ASSERT_NE(overlapping, nullptr);
  EXPECT_EQ(overlapping(), 0);
  dlclose(lib);
}

// A player's thread that hands over buffers or asks for the state must not
// wait while the component's thread is busy decoding: the buffers queue up
// and are taken in order once it is done.
TEST_F(FrameworkTest, BuffersAndStateAreTakenWhileTheComponentWorks) {
  void *lib = dlopen(OMX_TEST_COPY_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(lib, nullptr);
  auto holding = reinterpret_cast<bool (*)()>(dlsym(lib, "testCopyHolding"));
  auto release = reinterpret_cast<void (*)(bool)>(dlsym(lib, "testCopyRelease"));
  ASSERT_TRUE(holding != nullptr && release != nullptr);
  release(false);
  ASSERT_EQ(client.start(), OMX_ErrorNone);
  send("HOLD");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!holding() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(holding());
  // From another thread, so that a call that waits for the component cannot
  // hang the test: it is let go after a while and the wait shows.
  OMX_BUFFERHEADERTYPE *in = client.dequeueInput();
  ASSERT_NE(in, nullptr);
  std::memcpy(in->pBuffer, "next", 4);
  in->nFilledLen = 4;
  auto calls = std::async(std::launch::async, [&] {
    OMX_STATETYPE s = OMX_StateInvalid;
    OMX_ERRORTYPE stateErr = OMX_GetState(client.handle(), &s);
    OMX_ERRORTYPE err = OMX_EmptyThisBuffer(client.handle(), in);
    return stateErr == OMX_ErrorNone && s == OMX_StateExecuting ? err : OMX_ErrorUndefined;
  });
  bool returned = calls.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  bool stillHolding = holding();
  release(true);
  EXPECT_TRUE(returned && stillHolding) << "a client call waited for the component's work";
  EXPECT_EQ(calls.get(), OMX_ErrorNone);
  ASSERT_EQ(client.pumpUntil([&] { return out.data.size() == 2; }), OMX_ErrorNone);
  EXPECT_EQ(out.data[0], "HOLD");
  EXPECT_EQ(out.data[1], "next");
  release(false);
  ASSERT_EQ(client.stop(), OMX_ErrorNone);
  dlclose(lib);
}

// An output buffer the component refuses never comes back: the client
// reports the refusal wherever it hands buffers over (the start, the return
// of an output, the end of a flush) instead of waiting for output that
// cannot come.
TEST_F(FrameworkTest, ARefusedOutputBufferIsReportedNotWaitedFor) {
  void *lib = dlopen(OMX_TEST_COPY_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(lib, nullptr);
  auto refuse = reinterpret_cast<void (*)(bool)>(dlsym(lib, "testCopyRefuseFills"));
  ASSERT_NE(refuse, nullptr);
  // The plug-in stays loaded for the tests that follow: it takes buffers
  // again however this test ends.
  struct Takes {
    void (*refuse)(bool);
    ~Takes() { refuse(false); }
  } takesAgain{refuse};
  client.setTimeoutMs(3000);
  for (const char *when : {"start", "output", "flush"}) {
    SCOPED_TRACE(when);
    client.clearErrors();
    refuse(std::string(when) == "start");
    OMX_ERRORTYPE started = client.start();
    refuse(true);
    if (std::string(when) == "start") {
      EXPECT_EQ(started, OMX_ErrorInsufficientResources);
    } else if (std::string(when) == "output") {
      ASSERT_EQ(started, OMX_ErrorNone);
      send("x");
      EXPECT_EQ(client.pumpUntil([&] { return client.hasError(); }), OMX_ErrorNone);
    } else {
      ASSERT_EQ(started, OMX_ErrorNone);
      EXPECT_EQ(client.flush(1), OMX_ErrorInsufficientResources);
    }
    refuse(false);
    ASSERT_FALSE(client.errors().empty());
    EXPECT_EQ(client.errors().front(), OMX_ErrorInsufficientResources);
    ASSERT_EQ(client.stop(), OMX_ErrorNone);
  }
  dlclose(lib);
}

TEST_F(FrameworkTest, RejectsBadCommandsParametersAndBuffers) {
  OMX_HANDLETYPE h = client.handle();
  EXPECT_EQ(OMX_SendCommand(h, OMX_CommandFlush, 7, nullptr), OMX_ErrorBadPortIndex);
  EXPECT_EQ(OMX_SendCommand(h, OMX_CommandStateSet, 99, nullptr), OMX_ErrorBadParameter);
  // Nothing to flush in Loaded.
  EXPECT_EQ(OMX_SendCommand(h, OMX_CommandFlush, OMX_ALL, nullptr), OMX_ErrorIncorrectStateOperation);
  OMX_PARAM_PORTDEFINITIONTYPE def;
  std::memset(&def, 0, sizeof(def));
  def.nVersion.s.nVersionMajor = 1;
  def.nSize = sizeof(def) - 4;  // too small for the index
  EXPECT_EQ(OMX_GetParameter(h, OMX_IndexParamPortDefinition, &def), OMX_ErrorBadParameter);
  def.nSize = sizeof(def);
  def.nPortIndex = 2;
  EXPECT_EQ(OMX_GetParameter(h, OMX_IndexParamPortDefinition, &def), OMX_ErrorBadPortIndex);
  // Buffers can only be allocated once the component is on its way to Idle.
  OMX_BUFFERHEADERTYPE *header = nullptr;
  EXPECT_EQ(OMX_AllocateBuffer(h, &header, 0, nullptr, 4096), OMX_ErrorIncorrectStateOperation);

  ASSERT_EQ(client.start(), OMX_ErrorNone);
  // A header the component never made.
  OMX_BUFFERHEADERTYPE foreign;
  std::memset(&foreign, 0, sizeof(foreign));
  foreign.nInputPortIndex = 0;
  EXPECT_EQ(OMX_EmptyThisBuffer(h, &foreign), OMX_ErrorBadParameter);
  // A buffer whose filled range runs past its end.
  OMX_BUFFERHEADERTYPE *in = client.dequeueInput();
  ASSERT_NE(in, nullptr);
  in->nOffset = 4000;
  in->nFilledLen = 100;
  EXPECT_EQ(OMX_EmptyThisBuffer(h, in), OMX_ErrorBadParameter);
  // A header whose size was changed by the client.
  in->nOffset = 0;
  in->nAllocLen = 1 << 20;
  EXPECT_EQ(OMX_EmptyThisBuffer(h, in), OMX_ErrorBadParameter);
  in->nAllocLen = 4096;
  ASSERT_EQ(client.queueInput(in, "ok", 2, 0, 0), OMX_ErrorNone);
  // The same state again is an error event, not a crash.
  ASSERT_EQ(OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateExecuting, nullptr), OMX_ErrorNone);
  ASSERT_EQ(client.pumpUntil([&] { return client.hasError(); }), OMX_ErrorNone);
  EXPECT_EQ(client.errors()[0], OMX_ErrorSameState);
  ASSERT_EQ(client.stop(), OMX_ErrorNone);
}

TEST(PluginLoader, RoutesNamesAndReportsMissingPlugins) {
  android::SoftOMXPlugin loader("/nonexistent");
  EXPECT_EQ(loader.libraryFor("OMX.qiro.video.decoder.h264"),
            "/nonexistent/libstagefright_soft_qirovideodec.so");
  EXPECT_EQ(loader.libraryFor("omx.QIRO.audio.decoder.aac"),
            "/nonexistent/libstagefright_soft_qiroaudiodec.so");
  EXPECT_EQ(loader.libraryFor("OMX.other.decoder"), "");
  OMX_CALLBACKTYPE callbacks{};
  OMX_COMPONENTTYPE *component = nullptr;
  EXPECT_EQ(loader.makeComponentInstance("OMX.other.decoder", &callbacks, nullptr, &component),
            OMX_ErrorInvalidComponentName);
  EXPECT_EQ(loader.makeComponentInstance("OMX.qiro.video.decoder.h264", &callbacks, nullptr,
                                         &component),
            OMX_ErrorComponentNotFound);
  EXPECT_EQ(component, nullptr);
  // A library without the entry point.
  EXPECT_EQ(loader.makeComponentInstanceFrom("libc.so.6", "x", &callbacks, nullptr, &component),
            OMX_ErrorComponentNotFound);
}

TEST(MimeTypes, AllConstantsAreDistinctAndSet) {
  std::set<std::string> values;
  std::set<const void *> pointers;
  size_t count = 0;
#define QIRO_MIME(KIND, CODEC)                                          \
  ASSERT_NE(android::QIRO_MEDIA_MIMETYPE_##KIND##_##CODEC, nullptr);    \
  values.insert(android::QIRO_MEDIA_MIMETYPE_##KIND##_##CODEC);         \
  pointers.insert(android::QIRO_MEDIA_MIMETYPE_##KIND##_##CODEC);       \
  ++count;
#include <media/stagefright/QiroMimeTypes.def>
#undef QIRO_MIME
  EXPECT_EQ(count, 315u);
  EXPECT_EQ(values.size(), 315u);
  EXPECT_EQ(pointers.size(), 315u);
  EXPECT_EQ(values.count(android::MEDIA_MIMETYPE_VIDEO_RAW), 0u);
  EXPECT_STREQ(android::QIRO_MEDIA_MIMETYPE_VIDEO_H264, "video/x-qiro-H264");
}

}  // namespace

// --- buffer ownership under stress ------------------------------------------

// A client that keeps the owner of every buffer: handed to the component by
// a call that returns OK, back to the client by the callback. A buffer
// returned twice, one the client freed coming back, or one the component
// keeps where the standard says it hands everything back, is a fault.
class OwnershipClient {
 public:
  explicit OwnershipClient(android::SoftOMXPlugin &loader) : mLoader(loader) {}
  ~OwnershipClient() {
    if (mHandle != nullptr) mLoader.destroyComponentInstance(mHandle);
  }

  bool create() {
    OMX_CALLBACKTYPE callbacks{OnEvent, OnEmptyDone, OnFillDone};
    return mLoader.makeComponentInstanceFrom(OMX_TEST_COPY_PLUGIN, "OMX.qiro.test.copy",
                                             &callbacks, this, &mHandle) == OMX_ErrorNone;
  }

  // Sends a command and waits for its completion (false on an error event
  // or after 20 s); `meanwhile` runs right after the command is sent.
  bool command(OMX_COMMANDTYPE cmd, OMX_U32 param, const std::function<void()> &meanwhile = {}) {
    if (OMX_SendCommand(mHandle, cmd, param, nullptr) != OMX_ErrorNone) return false;
    if (meanwhile) meanwhile();
    // A command for both ports completes port by port, port 1 last.
    OMX_U32 last = param == OMX_ALL ? 1 : param;
    std::unique_lock<std::mutex> lock(mLock);
    return mCond.wait_for(lock, std::chrono::seconds(20), [&] {
      for (auto it = mCompleted.begin(); it != mCompleted.end(); ++it) {
        if (it->first == static_cast<OMX_U32>(cmd) && it->second == last) {
          mCompleted.erase(it);
          return true;
        }
      }
      return mError;
    }) && !mError;
  }

  void allocate(OMX_U32 port) {
    for (int i = 0; i < 2; ++i) {
      OMX_BUFFERHEADERTYPE *h = nullptr;
      ASSERT_EQ(OMX_AllocateBuffer(mHandle, &h, port, nullptr, port == 0 ? 4096 : 1024),
                OMX_ErrorNone);
      std::lock_guard<std::mutex> lock(mLock);
      mOwner[h] = {port, false};
      mFreed.erase(h);
      if (mFreedHeader == h) mFreedHeader = nullptr;
    }
  }

  // Frees every buffer of `port`, also those the component holds.
  void freeAll(OMX_U32 port) {
    std::vector<OMX_BUFFERHEADERTYPE *> gone;
    {
      std::lock_guard<std::mutex> lock(mLock);
      for (auto &[h, o] : mOwner) {
        if (o.port == port) gone.push_back(h);
      }
    }
    for (OMX_BUFFERHEADERTYPE *h : gone) {
      // Until the call returns the component may still hand it back.
      EXPECT_EQ(OMX_FreeBuffer(mHandle, port, h), OMX_ErrorNone);
      std::lock_guard<std::mutex> lock(mLock);
      mOwner.erase(h);
      mFreed.insert(h);
      mFreedHeader = h;
    }
  }

  // Hands every buffer the client holds to the component. With `toIdle`,
  // a move to Idle has been sent: a buffer handed over once the component is
  // in Idle is held there, as the standard allows, so only those handed over
  // while the component still ran must come back.
  void queueAll(bool toIdle = false) {
    std::vector<std::pair<OMX_BUFFERHEADERTYPE *, OMX_U32>> mine;
    {
      std::lock_guard<std::mutex> lock(mLock);
      for (auto &[h, o] : mOwner) {
        if (!o.atComponent) {
          o.atComponent = true;
          mine.emplace_back(h, o.port);
        }
      }
    }
    for (auto [h, port] : mine) {
      if (port == 0) {
        std::memcpy(h->pBuffer, "data", 4);
        h->nFilledLen = 4;
        h->nOffset = 0;
      }
      OMX_STATETYPE before = OMX_StateInvalid;
      OMX_STATETYPE after = OMX_StateInvalid;
      if (toIdle) OMX_GetState(mHandle, &before);
      OMX_ERRORTYPE err = port == 0 ? OMX_EmptyThisBuffer(mHandle, h) : OMX_FillThisBuffer(mHandle, h);
      if (toIdle) OMX_GetState(mHandle, &after);
      std::lock_guard<std::mutex> lock(mLock);
      if (err != OMX_ErrorNone) {
        mOwner[h].atComponent = false;  // refused: still the client's
      } else if (toIdle && (before == OMX_StateIdle || after == OMX_StateIdle)) {
        mOwner[h].mayStay = true;  // perhaps handed over in Idle
      }
    }
  }

  // Whether every buffer of `port` (OMX_ALL: of both) is back within `wait`.
  bool allBack(OMX_U32 port, std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> lock(mLock);
    return mCond.wait_for(lock, wait, [&] {
      for (auto &[h, o] : mOwner) {
        if (o.atComponent && !o.mayStay && (port == OMX_ALL || o.port == port)) return false;
      }
      return true;
    });
  }

  // Hands the buffers of `port` that the client holds to the component,
  // output buffers with a stale length of 5 bytes, as a careless client may.
  void queuePort(OMX_U32 port) {
    std::vector<OMX_BUFFERHEADERTYPE *> mine;
    {
      std::lock_guard<std::mutex> lock(mLock);
      for (auto &[h, o] : mOwner) {
        if (o.port == port && !o.atComponent) {
          o.atComponent = true;
          mine.push_back(h);
        }
      }
    }
    for (OMX_BUFFERHEADERTYPE *h : mine) {
      std::memcpy(h->pBuffer, "data", 4);
      h->nFilledLen = port == 0 ? 4 : 5;
      h->nOffset = 0;
      ASSERT_EQ(port == 0 ? OMX_EmptyThisBuffer(mHandle, h) : OMX_FillThisBuffer(mHandle, h), OMX_ErrorNone);
    }
  }

  // Whether `cmd` on `port` has completed and not yet been waited for.
  bool sawCompletion(OMX_COMMANDTYPE cmd, OMX_U32 port) {
    std::lock_guard<std::mutex> lock(mLock);
    return std::find(mCompleted.begin(), mCompleted.end(), std::make_pair(static_cast<OMX_U32>(cmd), port)) !=
           mCompleted.end();
  }

  // Hands a buffer of `port` that the component holds to it once more.
  OMX_ERRORTYPE queueAgain(OMX_U32 port) {
    OMX_BUFFERHEADERTYPE *held = nullptr;
    {
      std::lock_guard<std::mutex> lock(mLock);
      for (auto &[h, o] : mOwner) {
        if (o.port == port && o.atComponent) held = h;
      }
    }
    if (held == nullptr) return OMX_ErrorUndefined;
    return port == 0 ? OMX_EmptyThisBuffer(mHandle, held) : OMX_FillThisBuffer(mHandle, held);
  }

  // The length each output buffer of the client carried when it came back last.
  std::vector<OMX_U32> returnedOutputLengths() {
    std::lock_guard<std::mutex> lock(mLock);
    std::vector<OMX_U32> lengths;
    for (auto &[h, o] : mOwner) {
      if (o.port == 1) lengths.push_back(mReturnedLength.count(h) != 0 ? mReturnedLength[h] : 12345);
    }
    return lengths;
  }

  OMX_HANDLETYPE handle() const { return mHandle; }
  OMX_BUFFERHEADERTYPE *freedHeader() {
    std::lock_guard<std::mutex> lock(mLock);
    return mFreedHeader;
  }
  std::vector<std::string> faults() {
    std::lock_guard<std::mutex> lock(mLock);
    return mFaults;
  }

 private:
  struct Owner {
    OMX_U32 port;
    bool atComponent;
    bool mayStay = false;  // handed over perhaps in Idle, where the component may hold it
  };

  android::SoftOMXPlugin &mLoader;
  OMX_COMPONENTTYPE *mHandle = nullptr;
  std::mutex mLock;
  std::condition_variable mCond;
  std::map<OMX_BUFFERHEADERTYPE *, Owner> mOwner;
  std::set<OMX_BUFFERHEADERTYPE *> mFreed;
  OMX_BUFFERHEADERTYPE *mFreedHeader = nullptr;
  std::vector<std::pair<OMX_U32, OMX_U32>> mCompleted;
  std::vector<std::string> mFaults;
  std::map<OMX_BUFFERHEADERTYPE *, OMX_U32> mReturnedLength;
  bool mError = false;

  void returned(OMX_BUFFERHEADERTYPE *h) {
    std::lock_guard<std::mutex> lock(mLock);
    auto it = mOwner.find(h);
    if (it == mOwner.end()) {
      mFaults.push_back(mFreed.count(h) != 0 ? "a freed buffer came back"
                                             : "an unknown buffer came back");
    } else if (!it->second.atComponent) {
      mFaults.push_back("a buffer came back twice");
    } else {
      it->second.atComponent = false;
      it->second.mayStay = false;
      mReturnedLength[h] = h->nFilledLen;
    }
    mCond.notify_all();
  }
  static OMX_ERRORTYPE OnEmptyDone(OMX_HANDLETYPE, OMX_PTR me, OMX_BUFFERHEADERTYPE *h) {
    static_cast<OwnershipClient *>(me)->returned(h);
    return OMX_ErrorNone;
  }
  static OMX_ERRORTYPE OnFillDone(OMX_HANDLETYPE, OMX_PTR me, OMX_BUFFERHEADERTYPE *h) {
    static_cast<OwnershipClient *>(me)->returned(h);
    return OMX_ErrorNone;
  }
  static OMX_ERRORTYPE OnEvent(OMX_HANDLETYPE, OMX_PTR data, OMX_EVENTTYPE event, OMX_U32 d1,
                               OMX_U32 d2, OMX_PTR) {
    auto *me = static_cast<OwnershipClient *>(data);
    std::lock_guard<std::mutex> lock(me->mLock);
    if (event == OMX_EventCmdComplete) me->mCompleted.emplace_back(d1, d2);
    if (event == OMX_EventError) {
      me->mError = true;
      me->mFaults.push_back("error event " + std::to_string(d1));
    }
    me->mCond.notify_all();
    return OMX_ErrorNone;
  }
};

// A flush of one port or of both while the component holds buffers (with
// nothing on the other port it keeps what it is given): every header comes
// back, the output ones empty, and the component works on afterwards.
TEST(FrameworkOwnership, AFlushHandsBackEveryHeldBufferTheOutputEmpty) {
  android::SoftOMXPlugin loader{QIRO_LIB_DIR};
  OwnershipClient c{loader};
  ASSERT_TRUE(c.create());
  ASSERT_TRUE(c.command(OMX_CommandStateSet, OMX_StateIdle, [&] {
    c.allocate(0);
    // A port takes no more buffers than its count (port 1, still empty,
    // keeps the move to Idle open for more).
    OMX_BUFFERHEADERTYPE *extra = nullptr;
    EXPECT_EQ(OMX_AllocateBuffer(c.handle(), &extra, 0, nullptr, 4096), OMX_ErrorIncorrectStateOperation);
    c.allocate(1);
  }));
  ASSERT_TRUE(c.command(OMX_CommandStateSet, OMX_StateExecuting));
  const struct {
    OMX_U32 held, flushed;
  } cases[] = {{1, 1}, {0, 0}, {1, OMX_ALL}, {0, OMX_ALL}};
  for (const auto &k : cases) {
    SCOPED_TRACE("held on port " + std::to_string(k.held) + ", flushed " + std::to_string(k.flushed));
    c.queuePort(k.held);
    EXPECT_FALSE(c.allBack(k.held, std::chrono::milliseconds(200))) << "the component was meant to hold the buffers";
    // A buffer the component holds is refused when it is handed over again.
    EXPECT_EQ(c.queueAgain(k.held), OMX_ErrorBadParameter);
    ASSERT_TRUE(c.command(OMX_CommandFlush, k.flushed));
    EXPECT_TRUE(c.allBack(OMX_ALL)) << "a flush kept buffers";
    if (k.held == 1) {
      EXPECT_EQ(c.returnedOutputLengths(), std::vector<OMX_U32>(2, 0));
    }
  }
  // Both ports fed: the inputs are copied out.
  c.queuePort(1);
  c.queuePort(0);
  EXPECT_TRUE(c.allBack(OMX_ALL));
  EXPECT_EQ(c.returnedOutputLengths(), std::vector<OMX_U32>(2, 4));
  // A port disable completes only once the port's buffers are freed.
  ASSERT_TRUE(c.command(OMX_CommandPortDisable, 1, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(c.sawCompletion(OMX_CommandPortDisable, 1)) << "disabled with buffers still allocated";
    c.freeAll(1);
  }));
  // An enable takes no more buffers than the port's count.
  ASSERT_TRUE(c.command(OMX_CommandPortEnable, 1, [&] {
    c.allocate(1);
    OMX_BUFFERHEADERTYPE *extra = nullptr;
    EXPECT_EQ(OMX_AllocateBuffer(c.handle(), &extra, 1, nullptr, 1024), OMX_ErrorIncorrectStateOperation);
  }));
  ASSERT_TRUE(c.command(OMX_CommandStateSet, OMX_StateIdle));
  // The move to Loaded completes only once every buffer is freed.
  ASSERT_TRUE(c.command(OMX_CommandStateSet, OMX_StateLoaded, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    OMX_STATETYPE state = OMX_StateInvalid;
    OMX_GetState(c.handle(), &state);
    EXPECT_EQ(state, OMX_StateIdle) << "Loaded with buffers still allocated";
    c.freeAll(0);
    c.freeAll(1);
  }));
  ASSERT_TRUE(c.faults().empty()) << c.faults().front();
}

// Rounds of start, flushes, port-1 reconfigurations with buffers freed while
// the component holds them, and a stop with buffers handed over while the
// move to Idle is pending. Run under ThreadSanitizer too (scripts/tsan.sh).
TEST(FrameworkOwnership, EveryBufferHasOneOwnerThroughStateChangesFlushesAndReconfigurations) {
  android::SoftOMXPlugin loader{QIRO_LIB_DIR};
  OwnershipClient c{loader};
  ASSERT_TRUE(c.create());
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(c.command(OMX_CommandStateSet, OMX_StateIdle, [&] {
      c.allocate(0);
      c.allocate(1);
    }));
    ASSERT_TRUE(c.command(OMX_CommandStateSet, OMX_StateExecuting));
    for (int step = 0; step < 4; ++step) {
      c.queueAll();
      switch ((round + step) % 3) {
        case 0:
          ASSERT_TRUE(c.command(OMX_CommandFlush, OMX_ALL));
          EXPECT_TRUE(c.allBack(OMX_ALL)) << "a flush kept buffers";
          break;
        case 1:
          ASSERT_TRUE(c.command(OMX_CommandFlush, 1));
          EXPECT_TRUE(c.allBack(1)) << "a flush kept buffers";
          break;
        default:
          // Port 1's buffers freed at once, new ones made for the enable.
          ASSERT_TRUE(c.command(OMX_CommandPortDisable, 1, [&] { c.freeAll(1); }));
          ASSERT_TRUE(c.command(OMX_CommandPortEnable, 1, [&] { c.allocate(1); }));
          break;
      }
    }
    c.queueAll();
    // Buffers handed over while the move to Idle is pending come back too.
    ASSERT_TRUE(c.command(OMX_CommandStateSet, OMX_StateIdle, [&] { c.queueAll(true); }));
    EXPECT_TRUE(c.allBack(OMX_ALL)) << "buffers kept after the move to Idle";
    // A header the client freed is refused, not read.
    if (OMX_BUFFERHEADERTYPE *freed = c.freedHeader()) {
      EXPECT_EQ(OMX_FillThisBuffer(c.handle(), freed), OMX_ErrorBadParameter);
    }
    ASSERT_TRUE(c.command(OMX_CommandStateSet, OMX_StateLoaded, [&] {
      c.freeAll(0);
      c.freeAll(1);
    }));
    ASSERT_TRUE(c.faults().empty()) << c.faults().front();
  }
}
