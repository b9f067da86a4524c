// The OpenMAX IL core in front of the plug-ins, called as a client that
// loads a core calls it: component names, roles, handles and their end.
#include <OMX_Component.h>
#include <OMX_Core.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <OMX_Audio.h>
#include <OMX_Video.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

class Core : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(OMX_Init(), OMX_ErrorNone); }
  void TearDown() override { EXPECT_EQ(OMX_Deinit(), OMX_ErrorNone); }
};

// Names are read by index from 0 until the first call that does not return OMX_ErrorNone, so the
// list's size is the first failing index, and an error at index 0 gives an empty list.
std::vector<std::string> allNames() {
  std::vector<std::string> names;
  // A buffer smaller than OMX_MAX_STRINGNAME_SIZE can be refused: the catalogue test expects
  // OMX_ErrorBadParameter for an 8-byte one.
  char name[OMX_MAX_STRINGNAME_SIZE];
  for (OMX_U32 i = 0; OMX_ComponentNameEnum(name, sizeof(name), i) == OMX_ErrorNone; ++i) {
    names.push_back(name);
  }
  return names;
}

// Roles or component names through the two-call protocol of the role queries.
template <typename Query>
std::vector<std::string> listOf(Query query, OMX_U32 limit = 64) {
  // The first call passes a null list and only learns the count; a failing call returns the
  // "(error)" entry, so a failure never compares equal to an empty list.
  OMX_U32 count = 0;
  if (query(&count, nullptr) != OMX_ErrorNone) return {"(error)"};
  // One zeroed buffer per counted name; pointers refers into storage, which is not resized
  // afterwards, so those pointers stay valid through the second call.
  std::vector<std::vector<OMX_U8>> storage(count, std::vector<OMX_U8>(OMX_MAX_STRINGNAME_SIZE));
  std::vector<OMX_U8 *> pointers;
  for (auto &s : storage) pointers.push_back(s.data());
  // Caps the second call at limit: with three wmv components and a limit of 2, filled starts at 2
  // and only two names are read back.
  OMX_U32 filled = std::min(count, limit);
  if (query(&filled, pointers.data()) != OMX_ErrorNone) return {"(error)"};
  std::vector<std::string> out;
  // Only the first filled entries are read, so if the query lowers filled, the rest are ignored.
  for (OMX_U32 i = 0; i < filled; ++i) out.emplace_back(reinterpret_cast<char *>(pointers[i]));
  return out;
}

// The const_cast only meets the non-const parameter of the API; the name is a literal, so a call
// that wrote to it would be undefined.
std::vector<std::string> rolesOf(const char *name) {
  return listOf([name](OMX_U32 *n, OMX_U8 **list) {
    return OMX_GetRolesOfComponent(const_cast<char *>(name), n, list);
  });
}

std::vector<std::string> componentsOf(const char *role, OMX_U32 limit = 64) {
  return listOf(
      [role](OMX_U32 *n, OMX_U8 **list) {
        return OMX_GetComponentsOfRole(const_cast<char *>(role), n, list);
      },
      limit);
}

TEST_F(Core, NamesTheVideoAndAudioComponentsOfTheCatalogue) {
  std::vector<std::string> names = allNames();
  // 174 video and 129 audio rows; the loader serves no subtitle component.
  EXPECT_EQ(names.size(), 303u);
  EXPECT_EQ(names.front(), "OMX.qiro.video.decoder.mpeg1video");
  // A set as large as the list means no name is listed twice.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
  for (const std::string &n : names) EXPECT_EQ(n.find("subtitle"), std::string::npos) << n;
  char small[8];
  // The small buffer is refused even at index 0, which holds a valid name.
  EXPECT_EQ(OMX_ComponentNameEnum(small, sizeof(small), 0), OMX_ErrorBadParameter);
  char name[OMX_MAX_STRINGNAME_SIZE];
  // One past the last index gives OMX_ErrorNoMore, the answer that ends the loop in allNames.
  EXPECT_EQ(OMX_ComponentNameEnum(name, sizeof(name), 303), OMX_ErrorNoMore);
}

TEST_F(Core, GivesTheStandardRoles) {
  using V = std::vector<std::string>;
  EXPECT_EQ(rolesOf("OMX.qiro.video.decoder.h264"), V{"video_decoder.avc"});
  EXPECT_EQ(rolesOf("OMX.qiro.audio.decoder.aac"), V{"audio_decoder.aac"});
  EXPECT_EQ(rolesOf("OMX.qiro.audio.decoder.amr-wb"), V{"audio_decoder.amrwb"});
  // Success with zero roles, not an error: the empty vector differs from the "(error)" entry.
  EXPECT_EQ(rolesOf("OMX.qiro.video.decoder.mpeg2video"), V{});  // no standard role
  EXPECT_EQ(componentsOf("video_decoder.wmv"),
            (V{"OMX.qiro.video.decoder.wmv1", "OMX.qiro.video.decoder.wmv2",
               "OMX.qiro.video.decoder.wmv3"}));
  // The limit of 2 reads exactly two of the three wmv components.
  EXPECT_EQ(componentsOf("video_decoder.wmv", 2).size(), 2u);
  EXPECT_EQ(componentsOf("audio_decoder.mp3"), V{"OMX.qiro.audio.decoder.mp3"});
  // An unknown role yields an empty list rather than an error.
  EXPECT_EQ(componentsOf("video_decoder.nothing"), V{});
  OMX_U32 count = 0;
  // A subtitle name is unknown to the core, matching the catalogue's lack of subtitle components.
  EXPECT_EQ(OMX_GetRolesOfComponent(const_cast<char *>("OMX.qiro.subtitle.decoder.srt"), &count,
                                    nullptr),
            OMX_ErrorComponentNotFound);
  // Null arguments still give OMX_ErrorNotImplemented, not OMX_ErrorBadParameter.
  EXPECT_EQ(OMX_SetupTunnel(nullptr, 1, nullptr, 0), OMX_ErrorNotImplemented);
}

// QIRO_LIB_DIR must be defined at compile time. RTLD_NOLOAD returns a handle only if the library
// is already mapped, without loading it. The dlclose drops the reference that probe added, so the
// check itself never keeps the plug-in mapped.
bool pluginLoaded(const char *file) {
  std::string path = std::string(QIRO_LIB_DIR) + "/" + file;
  void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (lib != nullptr) dlclose(lib);
  return lib != nullptr;
}

TEST_F(Core, HandsOutComponentsAndFreeHandleDestroysThem) {
  OMX_CALLBACKTYPE callbacks{};
  OMX_HANDLETYPE none = nullptr;
  // "h26" is a prefix of the h264 name: the lookup must match whole names, not prefixes.
  EXPECT_EQ(OMX_GetHandle(&none, const_cast<char *>("OMX.qiro.video.decoder.h26"), nullptr,
                          &callbacks),
            OMX_ErrorComponentNotFound);
  // A failed lookup leaves the handle null.
  EXPECT_EQ(none, nullptr);
  const char *plugin = "libstagefright_soft_qiroaudiodec.so";
  OMX_HANDLETYPE first = nullptr, second = nullptr;
  ASSERT_EQ(OMX_GetHandle(&first, const_cast<char *>("OMX.qiro.audio.decoder.aac"), nullptr,
                          &callbacks),
            OMX_ErrorNone);
  // A mixed-case name is accepted; the version query below reports its catalogue spelling.
  ASSERT_EQ(OMX_GetHandle(&second, const_cast<char *>("omx.qiro.audio.decoder.MP3"), nullptr,
                          &callbacks),
            OMX_ErrorNone);
  char name[OMX_MAX_STRINGNAME_SIZE];
  OMX_VERSIONTYPE version, spec;
  OMX_UUIDTYPE uuid;
  ASSERT_EQ(OMX_GetComponentVersion(second, name, &version, &spec, &uuid), OMX_ErrorNone);
  EXPECT_STREQ(name, "OMX.qiro.audio.decoder.mp3");
  OMX_STATETYPE state;
  ASSERT_EQ(OMX_GetState(first, &state), OMX_ErrorNone);
  EXPECT_EQ(state, OMX_StateLoaded);
  // Both handles come from the same audio plug-in, which stays mapped while either is open.
  EXPECT_TRUE(pluginLoaded(plugin));
  EXPECT_EQ(OMX_FreeHandle(first), OMX_ErrorNone);
  // A second free of the same handle is refused with OMX_ErrorBadParameter.
  EXPECT_EQ(OMX_FreeHandle(first), OMX_ErrorBadParameter);
  EXPECT_TRUE(pluginLoaded(plugin));
  // The last component of the plug-in gone, the plug-in goes too.
  EXPECT_EQ(OMX_FreeHandle(second), OMX_ErrorNone);
  EXPECT_FALSE(pluginLoaded(plugin));
  // A component the client forgets is destroyed with the core.
  OMX_HANDLETYPE forgotten = nullptr;
  // This handle is deliberately left open; TearDown's OMX_Deinit must still return OMX_ErrorNone.
  ASSERT_EQ(OMX_GetHandle(&forgotten, const_cast<char *>("OMX.qiro.video.decoder.h264"), nullptr,
                          &callbacks),
            OMX_ErrorNone);
}

// --- conformance -------------------------------------------------------------

// Events of one component, waited for on the test's thread.
struct Events {
  // Guards completed, errors and inCallback, which the component's callbacks and the waiting test
  // thread share.
  std::mutex lock;
  std::condition_variable cond;
  std::vector<std::pair<OMX_U32, OMX_U32>> completed;  // (command, data)
  // The first data word of each OMX_EventError, in arrival order.
  std::vector<OMX_U32> errors;
  // Run inside the next callback, once.
  std::function<void()> inCallback;

  // The data pointer is the Events object given to OMX_GetHandle as the application data.
  static OMX_ERRORTYPE OnEvent(OMX_HANDLETYPE, OMX_PTR data, OMX_EVENTTYPE event, OMX_U32 d1,
                               OMX_U32 d2, OMX_PTR) {
    auto *me = static_cast<Events *>(data);
    std::function<void()> call;
    {
      std::lock_guard<std::mutex> guard(me->lock);
      if (event == OMX_EventCmdComplete) me->completed.emplace_back(d1, d2);
      if (event == OMX_EventError) me->errors.push_back(d1);
      // The hook is taken out under the lock, so it runs once. It is called after the lock is
      // released, so it can call into the core, as OMX_FreeHandle does, without holding lock.
      call.swap(me->inCallback);
    }
    if (call) call();
    me->cond.notify_all();
    return OMX_ErrorNone;
  }
  // Buffer-done callbacks are acknowledged and ignored: no data flows in these tests.
  static OMX_ERRORTYPE OnBuffer(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE *) {
    return OMX_ErrorNone;
  }

  // The completion of (command, data), or the first error event: its code.
  OMX_U32 await(OMX_U32 command, OMX_U32 data) {
    std::unique_lock<std::mutex> guard(lock);
    // If neither a matching completion nor an error arrives within 20 seconds, the result is
    // OMX_ErrorTimeout.
    OMX_U32 result = OMX_ErrorTimeout;
    cond.wait_for(guard, std::chrono::seconds(20), [&] {
      for (auto it = completed.begin(); it != completed.end(); ++it) {
        if (*it == std::make_pair(command, data)) {
          // A match is removed, so a repeated command, such as Loaded to WaitForResources twice,
          // waits for a fresh event.
          completed.erase(it);
          result = OMX_ErrorNone;
          return true;
        }
      }
      // Completions are checked before errors. Any error ends the wait and is consumed, even one
      // unrelated to the command; for example, a request for the current state returns
      // OMX_ErrorSameState.
      if (errors.empty()) return false;
      result = errors.front();
      errors.erase(errors.begin());
      return true;
    });
    return result;
  }
};

// Zeroes the structure, then sets its size, version 1.1 by default and the port. Major versions 2
// or 0 are used to provoke OMX_ErrorVersionMismatch.
template <typename T>
T header(OMX_U32 port, OMX_U8 major = 1) {
  T p;
  std::memset(&p, 0, sizeof(p));
  p.nSize = sizeof(p);
  p.nVersion.s.nVersionMajor = major;
  p.nVersion.s.nVersionMinor = 1;
  p.nPortIndex = port;
  return p;
}

// The minor version stays 0. strncpy copies at most size minus 1 bytes into the zeroed array, so
// the role is always terminated.
OMX_PARAM_COMPONENTROLETYPE roleParam(const char *role, OMX_U8 major = 1) {
  OMX_PARAM_COMPONENTROLETYPE r;
  std::memset(&r, 0, sizeof(r));
  r.nSize = sizeof(r);
  r.nVersion.s.nVersionMajor = major;
  std::strncpy(reinterpret_cast<char *>(r.cRole), role, OMX_MAX_STRINGNAME_SIZE - 1);
  return r;
}

// The standard's rules for roles, structure versions, port indices, the
// client's buffer sizes and the state table, one call a row, on a video and
// an audio component in Loaded.
TEST_F(Core, AnswersAsTheStandardSays) {
  struct Row {
    const char *component;
    const char *what;
    // Each call returns the one error code that the row compares with expected.
    std::function<OMX_ERRORTYPE(OMX_HANDLETYPE)> call;
    OMX_ERRORTYPE expected;
  };
  const char *avc = "OMX.qiro.video.decoder.h264", *aac = "OMX.qiro.audio.decoder.aac";
  const char *mpeg2 = "OMX.qiro.video.decoder.mpeg2video";
  // A successful get that returns the wrong role is turned into OMX_ErrorUndefined, so the row
  // fails.
  auto getRole = [](const char *want) {
    return [want](OMX_HANDLETYPE h) {
      auto r = roleParam("");
      OMX_ERRORTYPE err = OMX_GetParameter(h, OMX_IndexParamStandardComponentRole, &r);
      if (err == OMX_ErrorNone && std::strcmp(reinterpret_cast<char *>(r.cRole), want) != 0) {
        return OMX_ErrorUndefined;
      }
      return err;
    };
  };
  auto setRole = [](const char *role, OMX_U8 major = 1) {
    return [role, major](OMX_HANDLETYPE h) {
      auto r = roleParam(role, major);
      return OMX_SetParameter(h, OMX_IndexParamStandardComponentRole, &r);
    };
  };
  auto getDef = [](OMX_U32 port, OMX_U8 major = 1) {
    return [port, major](OMX_HANDLETYPE h) {
      auto def = header<OMX_PARAM_PORTDEFINITIONTYPE>(port, major);
      return OMX_GetParameter(h, OMX_IndexParamPortDefinition, &def);
    };
  };
  // Sets port `port`'s buffer size and reads it back.
  auto setSize = [](OMX_U32 port, OMX_U32 size) {
    return [port, size](OMX_HANDLETYPE h) {
      auto def = header<OMX_PARAM_PORTDEFINITIONTYPE>(port);
      // The definition is read first, so only nBufferSize differs in the set.
      OMX_GetParameter(h, OMX_IndexParamPortDefinition, &def);
      def.nBufferSize = size;
      OMX_ERRORTYPE err = OMX_SetParameter(h, OMX_IndexParamPortDefinition, &def);
      OMX_GetParameter(h, OMX_IndexParamPortDefinition, &def);
      // An accepted size that is not kept counts as OMX_ErrorUndefined; a refused set returns its
      // own error.
      return err == OMX_ErrorNone && def.nBufferSize != size ? OMX_ErrorUndefined : err;
    };
  };
  auto coding = [](OMX_U32 expected) {
    return [expected](OMX_HANDLETYPE h) {
      auto def = header<OMX_PARAM_PORTDEFINITIONTYPE>(0);
      OMX_GetParameter(h, OMX_IndexParamPortDefinition, &def);
      // The eDomain field picks the video or the audio field. A failed read leaves the zeroed
      // structure, whose coding then mismatches.
      OMX_U32 got = def.eDomain == OMX_PortDomainVideo
                        ? static_cast<OMX_U32>(def.format.video.eCompressionFormat)
                        : static_cast<OMX_U32>(def.format.audio.eEncoding);
      return got == expected ? OMX_ErrorNone : OMX_ErrorUndefined;
    };
  };
  auto pcm = [](OMX_U32 port) {
    return [port](OMX_HANDLETYPE h) {
      auto p = header<OMX_AUDIO_PARAM_PCMMODETYPE>(port);
      return OMX_GetParameter(h, OMX_IndexParamAudioPcm, &p);
    };
  };
  auto crop = [](OMX_U32 port, OMX_U8 major = 1) {
    return [port, major](OMX_HANDLETYPE h) {
      auto r = header<OMX_CONFIG_RECTTYPE>(port, major);
      return OMX_GetConfig(h, OMX_IndexConfigCommonOutputCrop, &r);
    };
  };
  auto command = [](OMX_COMMANDTYPE cmd, OMX_U32 param) {
    return [cmd, param](OMX_HANDLETYPE h) { return OMX_SendCommand(h, cmd, param, nullptr); };
  };
  const Row rows[] = {
      {avc, "role answered", getRole("video_decoder.avc"), OMX_ErrorNone},
      {avc, "own role", setRole("video_decoder.avc"), OMX_ErrorNone},
      {avc, "another component's role", setRole("audio_decoder.mp3"), OMX_ErrorBadParameter},
      {aac, "role answered", getRole("audio_decoder.aac"), OMX_ErrorNone},
      {aac, "another component's role", setRole("video_decoder.avc"), OMX_ErrorBadParameter},
      {mpeg2, "no standard role to answer", getRole(""), OMX_ErrorUnsupportedIndex},
      {mpeg2, "any role without a standard one", setRole("video_decoder.mpeg2"), OMX_ErrorNone},
      {avc, "role in another major version", setRole("video_decoder.avc", 2), OMX_ErrorVersionMismatch},
      {avc, "definition in another major version", getDef(0, 2), OMX_ErrorVersionMismatch},
      {avc, "configuration in another major version", crop(1, 0), OMX_ErrorVersionMismatch},
      {avc, "definition of port 2", getDef(2), OMX_ErrorBadPortIndex},
      {avc, "crop of port 0", crop(0), OMX_ErrorBadPortIndex},
      {avc, "crop of port 1", crop(1), OMX_ErrorNone},
      {aac, "PCM of port 2", pcm(2), OMX_ErrorBadPortIndex},
      {avc, "coding of port 0", coding(OMX_VIDEO_CodingAVC), OMX_ErrorNone},
      {mpeg2, "coding of port 0", coding(OMX_VIDEO_CodingMPEG2), OMX_ErrorNone},
      {aac, "coding of port 0", coding(OMX_AUDIO_CodingAAC), OMX_ErrorNone},
      {avc, "client's smaller input buffers", setSize(0, 4096), OMX_ErrorNone},
      {avc, "client's larger input buffers", setSize(0, 1 << 20), OMX_ErrorNone},
      {avc, "input buffers below the smallest", setSize(0, 16), OMX_ErrorBadParameter},
      {avc, "output buffers too small for a picture", setSize(1, 4096), OMX_ErrorBadParameter},
      {aac, "client's smaller input buffers", setSize(0, 2048), OMX_ErrorNone},
      {avc, "flush in Loaded", command(OMX_CommandFlush, OMX_ALL), OMX_ErrorIncorrectStateOperation},
  };
  OMX_CALLBACKTYPE callbacks{Events::OnEvent, Events::OnBuffer, Events::OnBuffer};
  // Each row gets a fresh handle, so a role or size set in one row never reaches the next.
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.component) + ": " + row.what);
    // The Events object of a row lives until after its handle is freed, since the component holds
    // its address.
    Events events;
    OMX_HANDLETYPE h = nullptr;
    // ASSERT ends the whole test, not just the row.
    ASSERT_EQ(OMX_GetHandle(&h, const_cast<char *>(row.component), &events, &callbacks),
              OMX_ErrorNone);
    EXPECT_EQ(row.call(h), row.expected);
    EXPECT_EQ(OMX_FreeHandle(h), OMX_ErrorNone);
  }
}

// Sets the component's own role. It succeeds in Loaded, but the state-table test expects
// OMX_ErrorIncorrectStateOperation from Idle.
OMX_ERRORTYPE setRoleIn(OMX_HANDLETYPE h) {
  auto r = roleParam("video_decoder.avc");
  return OMX_SetParameter(h, OMX_IndexParamStandardComponentRole, &r);
}

// The state table from Loaded through WaitForResources and Idle, with the
// client's 4096-byte input buffers; a component cannot be freed from inside
// its own callback.
TEST_F(Core, FollowsTheStateTable) {
  Events events;
  OMX_CALLBACKTYPE callbacks{Events::OnEvent, Events::OnBuffer, Events::OnBuffer};
  OMX_HANDLETYPE h = nullptr;
  ASSERT_EQ(OMX_GetHandle(&h, const_cast<char *>("OMX.qiro.video.decoder.h264"), &events,
                          &callbacks),
            OMX_ErrorNone);
  // Sends a state request and waits for its completion or the first error event.
  auto to = [&](OMX_STATETYPE state) {
    EXPECT_EQ(OMX_SendCommand(h, OMX_CommandStateSet, state, nullptr), OMX_ErrorNone);
    return events.await(OMX_CommandStateSet, state);
  };
  // From inside a callback the component cannot be freed.
  OMX_ERRORTYPE freedInside = OMX_ErrorNone;
  // The hook runs in the next callback, the error event of the same-state request that follows.
  events.inCallback = [&] { freedInside = OMX_FreeHandle(h); };
  EXPECT_EQ(to(OMX_StateLoaded), OMX_ErrorSameState);
  EXPECT_EQ(freedInside, OMX_ErrorIncorrectStateOperation);
  EXPECT_EQ(to(OMX_StateWaitForResources), OMX_ErrorNone);
  EXPECT_EQ(to(OMX_StateLoaded), OMX_ErrorNone);
  EXPECT_EQ(to(OMX_StateWaitForResources), OMX_ErrorNone);
  // The 4096-byte input size is set in WaitForResources, before any buffer exists.
  auto def = header<OMX_PARAM_PORTDEFINITIONTYPE>(0);
  ASSERT_EQ(OMX_GetParameter(h, OMX_IndexParamPortDefinition, &def), OMX_ErrorNone);
  def.nBufferSize = 4096;
  ASSERT_EQ(OMX_SetParameter(h, OMX_IndexParamPortDefinition, &def), OMX_ErrorNone);
  // The output definition supplies its own buffer count and size.
  auto out = header<OMX_PARAM_PORTDEFINITIONTYPE>(1);
  ASSERT_EQ(OMX_GetParameter(h, OMX_IndexParamPortDefinition, &out), OMX_ErrorNone);
  // WaitForResources -> Idle once the ports are populated with the client's
  // own memory at the sizes it chose.
  ASSERT_EQ(OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateIdle, nullptr), OMX_ErrorNone);
  // The test owns each buffer's memory. Moving the inner vectors when the outer one grows keeps
  // their data where it is, so the pointers handed to OMX_UseBuffer stay valid until
  // OMX_FreeBuffer.
  std::vector<std::vector<OMX_U8>> memory;
  std::vector<std::pair<OMX_U32, OMX_BUFFERHEADERTYPE *>> buffers;
  // Input port first, then output: nBufferCountActual buffers of nBufferSize bytes each.
  for (const auto &d : {def, out}) {
    for (OMX_U32 i = 0; i < d.nBufferCountActual; ++i) {
      memory.emplace_back(d.nBufferSize);
      OMX_BUFFERHEADERTYPE *b = nullptr;
      ASSERT_EQ(OMX_UseBuffer(h, &b, d.nPortIndex, nullptr, d.nBufferSize, memory.back().data()),
                OMX_ErrorNone);
      buffers.emplace_back(d.nPortIndex, b);
    }
  }
  // The Idle completion is awaited only after every buffer is supplied, as the transition needs
  // them.
  EXPECT_EQ(events.await(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
  // Not from Idle: WaitForResources, a role.
  EXPECT_EQ(to(OMX_StateWaitForResources), OMX_ErrorIncorrectStateTransition);
  EXPECT_EQ(setRoleIn(h), OMX_ErrorIncorrectStateOperation);
  // A flush that Loaded refuses is accepted in Idle.
  EXPECT_EQ(OMX_SendCommand(h, OMX_CommandFlush, OMX_ALL, nullptr), OMX_ErrorNone);
  // Only port 0's completion is awaited; any completion for the other port stays queued in
  // completed.
  EXPECT_EQ(events.await(OMX_CommandFlush, 0), OMX_ErrorNone);
  ASSERT_EQ(OMX_SendCommand(h, OMX_CommandStateSet, OMX_StateLoaded, nullptr), OMX_ErrorNone);
  // The move to Loaded waits on every buffer being freed, so the frees come between the request
  // and its wait.
  for (auto [port, b] : buffers) EXPECT_EQ(OMX_FreeBuffer(h, port, b), OMX_ErrorNone);
  EXPECT_EQ(events.await(OMX_CommandStateSet, OMX_StateLoaded), OMX_ErrorNone);
  EXPECT_EQ(OMX_FreeHandle(h), OMX_ErrorNone);
}

}  // namespace
