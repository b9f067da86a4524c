// The platform's loader of software OMX component plug-ins: it routes a
// component name to the plug-in library that serves it, opens the library
// with dlopen, calls its createSoftOMXComponent and, when the client is done,
// destroys the component and closes the library.
#ifndef QIRO_MEDIA_OMX_SOFTOMXPLUGIN_H
#define QIRO_MEDIA_OMX_SOFTOMXPLUGIN_H

#include <OMX_Component.h>
#include <OMX_Core.h>

#include <string>
#include <utility>
#include <vector>

namespace android {

class SoftOMXPlugin {
 public:
  // Plug-ins are looked for in QIRO_OMX_PLUGIN_DIR when it is set, else in
  // the directory that holds the framework library itself.
  SoftOMXPlugin();
  explicit SoftOMXPlugin(std::string pluginDir);

  // Names that begin with `prefix` (compared without regard to case) are
  // served by `library`, a file name in the plug-in directory or a path.
  void addRoute(std::string prefix, std::string library);
  // The library path for `name`, or an empty string when no route matches.
  std::string libraryFor(const char *name) const;
  const std::string &pluginDir() const { return mPluginDir; }

  OMX_ERRORTYPE makeComponentInstance(const char *name, const OMX_CALLBACKTYPE *callbacks,
                                      OMX_PTR appData, OMX_COMPONENTTYPE **component);
  // Loads `library` and creates `name` from it, whatever the routes say.
  OMX_ERRORTYPE makeComponentInstanceFrom(const std::string &library, const char *name,
                                          const OMX_CALLBACKTYPE *callbacks, OMX_PTR appData,
                                          OMX_COMPONENTTYPE **component);
  OMX_ERRORTYPE destroyComponentInstance(OMX_COMPONENTTYPE *component);

  // Text of the last loading failure (dlopen or dlsym message).
  const std::string &lastError() const { return mLastError; }

  static std::string defaultPluginDir();

 private:
  std::string mPluginDir;
  std::vector<std::pair<std::string, std::string>> mRoutes;
  std::string mLastError;
};

}  // namespace android

#endif
