// Fuzz target: the OpenMAX IL core's look-ups by name and role, as a client
// that loads the core library calls them: component names and roles of any
// bytes (mostly near the real ones), name buffers of any length, role and
// name lists of any count, handles made for the names and freed (twice, or
// never made).
//
// Checks, beyond the sanitizers (every string and list the client gives is
// a heap block of exactly its size): a name is found, in any case, exactly
// when the enumeration lists it; a list is never filled past the count the
// client gave, each entry a terminated string of the standard size; every
// component a role names lists that role; a handle is freed once only.
#include <OMX_Component.h>
#include <OMX_Core.h>
#include <dlfcn.h>
#include <media/stagefright/omx/SoftOMXPlugin.h>
#include <strings.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qiro/fuzz/fuzz_input.h"
#include "qiro/fuzz/fuzz_sysroot.h"

namespace {

using qiro::fuzz::FuzzInput;

// The names the core enumerates, learnt once.
std::vector<std::string> g_names;

[[noreturn]] void Violated(const char *what, const std::string &about) {
  std::fprintf(stderr, "OMX core: %s (%s)\n", what, about.c_str());
  std::abort();
}

bool Known(const std::string &name) {
  for (const std::string &known : g_names)
    if (strcasecmp(known.c_str(), name.c_str()) == 0) return true;
  return false;
}

// A string as a client passes it: a heap block of exactly its bytes and the
// terminator.
std::unique_ptr<char[]> Exact(const std::string &s) {
  auto p = std::make_unique<char[]>(s.size() + 1);
  std::memcpy(p.get(), s.c_str(), s.size() + 1);
  return p;
}

// A name or role: one of the real ones, changed in case, cut or lengthened,
// or bytes of the input.
std::string Text(FuzzInput &in, const std::vector<std::string> &real) {
  const uint8_t how = in.U8();
  if ((how & 3) == 3 || real.empty()) {
    std::string raw;
    for (uint8_t c = in.U8(); c != 0 && raw.size() < 300; c = in.U8()) raw += static_cast<char>(c);
    return raw;
  }
  std::string s = real[in.Range(0, static_cast<uint32_t>(real.size() - 1))];
  if (how & 4)
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (how & 8) s.resize(in.Range(0, static_cast<uint32_t>(s.size())));
  if (how & 16) s += static_cast<char>(in.U8() | 1);
  return s;
}

// A list of `count` strings of the standard size, each its own heap block;
// never null, and one block more that must stay untouched.
struct List {
  explicit List(uint32_t count) {
    for (uint32_t i = 0; i <= count; ++i) {
      blocks.push_back(std::make_unique<OMX_U8[]>(OMX_MAX_STRINGNAME_SIZE));
      std::memset(blocks.back().get(), 0x7E, OMX_MAX_STRINGNAME_SIZE);
      pointers.push_back(blocks.back().get());
    }
  }
  OMX_U8 **data() { return pointers.data(); }
  bool Untouched(uint32_t i) const { return blocks[i][0] == 0x7E; }
  std::string At(uint32_t i, const char *what) const {
    const char *s = reinterpret_cast<const char *>(blocks[i].get());
    if (strnlen(s, OMX_MAX_STRINGNAME_SIZE) == OMX_MAX_STRINGNAME_SIZE) Violated("an entry is not terminated", what);
    return s;
  }
  std::vector<std::unique_ptr<OMX_U8[]>> blocks;
  std::vector<OMX_U8 *> pointers;
};

std::vector<std::string> g_roles;

std::vector<std::string> RolesOf(const std::string &name) {
  OMX_U32 count = 0;
  auto exact = Exact(name);
  if (OMX_GetRolesOfComponent(exact.get(), &count, nullptr) != OMX_ErrorNone) return {};
  List list(count);
  if (OMX_GetRolesOfComponent(exact.get(), &count, list.data()) != OMX_ErrorNone) return {};
  std::vector<std::string> roles;
  for (uint32_t i = 0; i < count; ++i) roles.push_back(list.At(i, name.c_str()));
  return roles;
}

OMX_ERRORTYPE OnEvent(OMX_HANDLETYPE, OMX_PTR, OMX_EVENTTYPE, OMX_U32, OMX_U32, OMX_PTR) { return OMX_ErrorNone; }
OMX_ERRORTYPE OnBuffer(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE *) { return OMX_ErrorNone; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  qiro::fuzz::QuietPlatformLog();
  // The plug-ins held open for the whole run, so that freeing a handle never
  // unloads them under the fuzzer's coverage counters.
  android::SoftOMXPlugin routes;
  for (const char *prefix : {"OMX.qiro.video.decoder.", "OMX.qiro.audio.decoder."}) {
    if (dlopen(routes.libraryFor(prefix).c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr) {
      std::fprintf(stderr, "cannot load the plug-in for %s: %s\n", prefix, dlerror());
      std::abort();
    }
  }
  if (OMX_Init() != OMX_ErrorNone) std::abort();
  char name[OMX_MAX_STRINGNAME_SIZE];
  for (OMX_U32 i = 0; OMX_ComponentNameEnum(name, sizeof name, i) == OMX_ErrorNone; ++i) g_names.push_back(name);
  if (g_names.empty()) std::abort();
  for (const std::string &n : g_names)
    for (const std::string &r : RolesOf(n)) g_roles.push_back(r);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  for (uint32_t step = in.Range(1, 4); step > 0; --step) {
    switch (in.U8() % 4) {
      case 0: {  // the enumeration, into a buffer of any length
        const OMX_U32 length = in.Range(0, 300);
        const OMX_U32 index = in.Bool() ? in.U32() : in.Range(0, static_cast<uint32_t>(g_names.size()));
        std::vector<char> buffer(length);
        const OMX_ERRORTYPE err = OMX_ComponentNameEnum(length ? buffer.data() : nullptr, length, index);
        if (err == OMX_ErrorNone) {
          if (index >= g_names.size() || strnlen(buffer.data(), length) == length || g_names[index] != buffer.data())
            Violated("the enumeration gave a wrong name", std::to_string(index));
        } else if (index < g_names.size() && length > g_names[index].size()) {
          Violated("the enumeration refused a buffer that holds the name", g_names[index]);
        }
        break;
      }
      case 1: {  // the roles of a component
        const std::string name = Text(in, g_names);
        const bool with_list = in.Bool();
        OMX_U32 count = in.Range(0, 3);
        const OMX_U32 given = count;
        List list(with_list ? count : 0);
        auto exact = Exact(name);
        const OMX_ERRORTYPE err = OMX_GetRolesOfComponent(exact.get(), &count, with_list ? list.data() : nullptr);
        if ((err == OMX_ErrorNone) != Known(name)) Violated("a name is found or not found wrongly", name);
        if (err == OMX_ErrorNone && with_list) {
          if (count > given || !list.Untouched(given)) Violated("more roles than the list holds", name);
          for (uint32_t i = 0; i < count; ++i) list.At(i, name.c_str());
        }
        break;
      }
      case 2: {  // the components of a role
        const std::string role = Text(in, g_roles);
        const bool with_list = in.Bool();
        OMX_U32 count = in.Range(0, 16);
        const OMX_U32 given = count;
        List list(with_list ? count : 0);
        auto exact = Exact(role);
        if (OMX_GetComponentsOfRole(exact.get(), &count, with_list ? list.data() : nullptr) != OMX_ErrorNone)
          Violated("a role query failed", role);
        if (with_list && (count > given || !list.Untouched(given)))
          Violated("more components than the list holds", role);
        for (uint32_t i = 0; with_list && i < count; ++i) {
          const std::string component = list.At(i, role.c_str());
          bool lists_role = false;
          for (const std::string &r : RolesOf(component)) lists_role = lists_role || r == role;
          if (!Known(component) || !lists_role) Violated("a component without the role is named for it", component);
        }
        break;
      }
      default: {  // a handle made and freed
        const std::string name = Text(in, g_names);
        OMX_CALLBACKTYPE callbacks{&OnEvent, &OnBuffer, &OnBuffer};
        OMX_HANDLETYPE handle = nullptr;
        auto exact = Exact(name);
        const OMX_ERRORTYPE err = OMX_GetHandle(&handle, exact.get(), nullptr, in.Bool() ? &callbacks : nullptr);
        if (err == OMX_ErrorNone) {
          if (!Known(name) || handle == nullptr) Violated("a handle was made for an unknown name", name);
          if (OMX_FreeHandle(handle) != OMX_ErrorNone) Violated("a handle could not be freed", name);
          if (OMX_FreeHandle(handle) == OMX_ErrorNone) Violated("a handle was freed twice", name);
        } else if (handle != nullptr) {
          Violated("a failed look-up left a handle", name);
        }
        break;
      }
    }
  }
  return 0;
}
