// The OpenMAX IL core in front of the plug-ins, called as a client that
// loads a core calls it: component names, roles, handles and their end.
#include <OMX_Component.h>
#include <OMX_Core.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

class Core : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(OMX_Init(), OMX_ErrorNone); }
  void TearDown() override { EXPECT_EQ(OMX_Deinit(), OMX_ErrorNone); }
};

std::vector<std::string> allNames() {
  std::vector<std::string> names;
  char name[OMX_MAX_STRINGNAME_SIZE];
  for (OMX_U32 i = 0; OMX_ComponentNameEnum(name, sizeof(name), i) == OMX_ErrorNone; ++i) {
    names.push_back(name);
  }
  return names;
}

// Roles or component names through the two-call protocol of the role queries.
template <typename Query>
std::vector<std::string> listOf(Query query, OMX_U32 limit = 64) {
  OMX_U32 count = 0;
  if (query(&count, nullptr) != OMX_ErrorNone) return {"(error)"};
  std::vector<std::vector<OMX_U8>> storage(count, std::vector<OMX_U8>(OMX_MAX_STRINGNAME_SIZE));
  std::vector<OMX_U8 *> pointers;
  for (auto &s : storage) pointers.push_back(s.data());
  OMX_U32 filled = std::min(count, limit);
  if (query(&filled, pointers.data()) != OMX_ErrorNone) return {"(error)"};
  std::vector<std::string> out;
  for (OMX_U32 i = 0; i < filled; ++i) out.emplace_back(reinterpret_cast<char *>(pointers[i]));
  return out;
}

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
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
  for (const std::string &n : names) EXPECT_EQ(n.find("subtitle"), std::string::npos) << n;
  char small[8];
  EXPECT_EQ(OMX_ComponentNameEnum(small, sizeof(small), 0), OMX_ErrorBadParameter);
  char name[OMX_MAX_STRINGNAME_SIZE];
  EXPECT_EQ(OMX_ComponentNameEnum(name, sizeof(name), 303), OMX_ErrorNoMore);
}

TEST_F(Core, GivesTheStandardRoles) {
  using V = std::vector<std::string>;
  EXPECT_EQ(rolesOf("OMX.qiro.video.decoder.h264"), V{"video_decoder.avc"});
  EXPECT_EQ(rolesOf("OMX.qiro.audio.decoder.aac"), V{"audio_decoder.aac"});
  EXPECT_EQ(rolesOf("OMX.qiro.audio.decoder.amr-wb"), V{"audio_decoder.amrwb"});
  EXPECT_EQ(rolesOf("OMX.qiro.video.decoder.mpeg2video"), V{});  // no standard role
  EXPECT_EQ(componentsOf("video_decoder.wmv"),
            (V{"OMX.qiro.video.decoder.wmv1", "OMX.qiro.video.decoder.wmv2",
               "OMX.qiro.video.decoder.wmv3"}));
  EXPECT_EQ(componentsOf("video_decoder.wmv", 2).size(), 2u);
  EXPECT_EQ(componentsOf("audio_decoder.mp3"), V{"OMX.qiro.audio.decoder.mp3"});
  EXPECT_EQ(componentsOf("video_decoder.nothing"), V{});
  OMX_U32 count = 0;
  EXPECT_EQ(OMX_GetRolesOfComponent(const_cast<char *>("OMX.qiro.subtitle.decoder.srt"), &count,
                                    nullptr),
            OMX_ErrorComponentNotFound);
  EXPECT_EQ(OMX_SetupTunnel(nullptr, 1, nullptr, 0), OMX_ErrorNotImplemented);
}

bool pluginLoaded(const char *file) {
  std::string path = std::string(QIRO_LIB_DIR) + "/" + file;
  void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (lib != nullptr) dlclose(lib);
  return lib != nullptr;
}

TEST_F(Core, HandsOutComponentsAndFreeHandleDestroysThem) {
  OMX_CALLBACKTYPE callbacks{};
  OMX_HANDLETYPE none = nullptr;
  EXPECT_EQ(OMX_GetHandle(&none, const_cast<char *>("OMX.qiro.video.decoder.h26"), nullptr,
                          &callbacks),
            OMX_ErrorComponentNotFound);
  EXPECT_EQ(none, nullptr);
  const char *plugin = "libstagefright_soft_qiroaudiodec.so";
  OMX_HANDLETYPE first = nullptr, second = nullptr;
  ASSERT_EQ(OMX_GetHandle(&first, const_cast<char *>("OMX.qiro.audio.decoder.aac"), nullptr,
                          &callbacks),
            OMX_ErrorNone);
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
  EXPECT_TRUE(pluginLoaded(plugin));
  EXPECT_EQ(OMX_FreeHandle(first), OMX_ErrorNone);
  EXPECT_EQ(OMX_FreeHandle(first), OMX_ErrorBadParameter);
  EXPECT_TRUE(pluginLoaded(plugin));
  // The last component of the plug-in gone, the plug-in goes too.
  EXPECT_EQ(OMX_FreeHandle(second), OMX_ErrorNone);
  EXPECT_FALSE(pluginLoaded(plugin));
  // A component the client forgets is destroyed with the core.
  OMX_HANDLETYPE forgotten = nullptr;
  ASSERT_EQ(OMX_GetHandle(&forgotten, const_cast<char *>("OMX.qiro.video.decoder.h264"), nullptr,
                          &callbacks),
            OMX_ErrorNone);
}

}  // namespace
