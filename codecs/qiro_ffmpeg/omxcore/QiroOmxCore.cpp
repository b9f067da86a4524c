// libqiroomxcore: an OpenMAX IL 1.1.2 core in front of the decoder plug-ins,
// for clients that load a core library and ask it for components (GStreamer's
// gst-omx, for one). It names the catalogue's video and audio components,
// gives each its standard role, and makes and destroys components through
// the platform's plug-in loader; the components are the plug-ins' own.
#include <OMX_Component.h>
#include <OMX_Core.h>
#include <media/stagefright/omx/SoftOMXPlugin.h>
#include <strings.h>

#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "CodecCatalogue.h"

#define QIRO_OMX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Core {
  std::mutex lock;
  int initCount = 0;
  android::SoftOMXPlugin *loader = nullptr;
  std::set<OMX_HANDLETYPE> handles;
};

Core &core() {
  static Core instance;
  return instance;
}

// The components the plug-ins serve: the catalogue's video and audio rows.
const std::vector<const char *> &componentNames() {
  static const std::vector<const char *> names = [] {
    std::vector<const char *> list;
    android::SoftOMXPlugin routes;
    for (const android::CodecCatalogueEntry &row : android::sCodecCatalogue) {
      if (!routes.libraryFor(row.componentName).empty()) list.push_back(row.componentName);
    }
    return list;
  }();
  return names;
}

const char *catalogueName(const char *name) {
  if (name == nullptr) return nullptr;
  for (const char *known : componentNames()) {
    if (strcasecmp(known, name) == 0) return known;
  }
  return nullptr;
}

// Copies `text` into a client's string of OMX_MAX_STRINGNAME_SIZE bytes.
void copyName(char *to, const char *text) {
  std::strncpy(to, text, OMX_MAX_STRINGNAME_SIZE - 1);
  to[OMX_MAX_STRINGNAME_SIZE - 1] = '\0';
}

}  // namespace

QIRO_OMX_EXPORT OMX_ERRORTYPE OMX_Init() {
  Core &c = core();
  std::lock_guard<std::mutex> guard(c.lock);
  if (c.initCount++ == 0) c.loader = new android::SoftOMXPlugin();
  return OMX_ErrorNone;
}

QIRO_OMX_EXPORT OMX_ERRORTYPE OMX_Deinit() {
  Core &c = core();
  std::lock_guard<std::mutex> guard(c.lock);
  if (c.initCount == 0) return OMX_ErrorNotReady;
  if (--c.initCount == 0) {
    // Components the client never freed go with the core.
    for (OMX_HANDLETYPE handle : c.handles) {
      c.loader->destroyComponentInstance(static_cast<OMX_COMPONENTTYPE *>(handle));
    }
    c.handles.clear();
    delete c.loader;
    c.loader = nullptr;
  }
  return OMX_ErrorNone;
}

QIRO_OMX_EXPORT OMX_ERRORTYPE OMX_ComponentNameEnum(OMX_STRING name, OMX_U32 length,
                                                    OMX_U32 index) {
  if (name == nullptr || length == 0) return OMX_ErrorBadParameter;
  const std::vector<const char *> &names = componentNames();
  if (index >= names.size()) return OMX_ErrorNoMore;
  if (std::strlen(names[index]) >= length) return OMX_ErrorBadParameter;
  std::strcpy(name, names[index]);
  return OMX_ErrorNone;
}

QIRO_OMX_EXPORT OMX_ERRORTYPE OMX_GetHandle(OMX_HANDLETYPE *handle, OMX_STRING name,
                                            OMX_PTR appData, OMX_CALLBACKTYPE *callbacks) {
  if (handle == nullptr || name == nullptr || callbacks == nullptr) return OMX_ErrorBadParameter;
  *handle = nullptr;
  const char *known = catalogueName(name);
  if (known == nullptr) return OMX_ErrorComponentNotFound;
  Core &c = core();
  std::lock_guard<std::mutex> guard(c.lock);
  if (c.loader == nullptr) return OMX_ErrorNotReady;
  OMX_COMPONENTTYPE *component = nullptr;
  OMX_ERRORTYPE err = c.loader->makeComponentInstance(known, callbacks, appData, &component);
  if (err != OMX_ErrorNone) return err;
  c.handles.insert(component);
  *handle = component;
  return OMX_ErrorNone;
}

QIRO_OMX_EXPORT OMX_ERRORTYPE OMX_FreeHandle(OMX_HANDLETYPE handle) {
  Core &c = core();
  std::lock_guard<std::mutex> guard(c.lock);
  if (c.handles.count(handle) == 0) return OMX_ErrorBadParameter;
  auto *component = static_cast<OMX_COMPONENTTYPE *>(handle);
  // Refused from inside the component's own callbacks; the handle stays.
  OMX_ERRORTYPE err = component->ComponentDeInit(handle);
  if (err != OMX_ErrorNone) return err;
  c.handles.erase(handle);
  return c.loader->destroyComponentInstance(component);
}

QIRO_OMX_EXPORT OMX_ERRORTYPE OMX_SetupTunnel(OMX_HANDLETYPE, OMX_U32, OMX_HANDLETYPE, OMX_U32) {
  return OMX_ErrorNotImplemented;
}

// Both role queries answer the count when the list is null, else fill at
// most *count entries and set *count to the number filled.
QIRO_OMX_EXPORT OMX_ERRORTYPE OMX_GetComponentsOfRole(OMX_STRING role, OMX_U32 *count,
                                                      OMX_U8 **names) {
  if (role == nullptr || count == nullptr) return OMX_ErrorBadParameter;
  OMX_U32 found = 0;
  for (const char *name : componentNames()) {
    const char *own = android::standardComponentRole(name);
    if (own == nullptr || std::strcmp(own, role) != 0) continue;
    if (names != nullptr) {
      if (found == *count) break;
      copyName(reinterpret_cast<char *>(names[found]), name);
    }
    ++found;
  }
  *count = found;
  return OMX_ErrorNone;
}

QIRO_OMX_EXPORT OMX_ERRORTYPE OMX_GetRolesOfComponent(OMX_STRING name, OMX_U32 *count,
                                                      OMX_U8 **roles) {
  if (name == nullptr || count == nullptr) return OMX_ErrorBadParameter;
  const char *known = catalogueName(name);
  if (known == nullptr) return OMX_ErrorComponentNotFound;
  const char *role = android::standardComponentRole(known);
  OMX_U32 found = role != nullptr ? 1 : 0;
  if (roles != nullptr) {
    if (*count < found) found = *count;
    if (found > 0) copyName(reinterpret_cast<char *>(roles[0]), role);
  }
  *count = found;
  return OMX_ErrorNone;
}
