// Plug-in loading for software OMX components.
#include <media/stagefright/omx/SoftOMXPlugin.h>

#include <dlfcn.h>
#include <strings.h>

#include <cstdlib>

#include <media/stagefright/omx/SoftOMXComponent.h>

namespace android {

// Delegates to the directory constructor, so the built-in routes are added in one place.
SoftOMXPlugin::SoftOMXPlugin() : SoftOMXPlugin(defaultPluginDir()) {}

SoftOMXPlugin::SoftOMXPlugin(std::string pluginDir) : mPluginDir(std::move(pluginDir)) {
  // Routes are tried in the order they were added, and the first prefix that matches wins; a later
  // addRoute cannot override these two for the names they match.
  addRoute("OMX.qiro.video.decoder.", "libstagefright_soft_qirovideodec.so");
  addRoute("OMX.qiro.audio.decoder.", "libstagefright_soft_qiroaudiodec.so");
}

std::string SoftOMXPlugin::defaultPluginDir() {
  const char *env = std::getenv("QIRO_OMX_PLUGIN_DIR");
  // A variable that is set but empty counts as unset.
  if (env != nullptr && env[0] != '\0') return env;
  Dl_info info;
  // dladdr on this function's own address yields the file of the loaded library that holds it, and
  // its directory is taken, e.g. "/a/b/libx.so" gives "/a/b".
  if (dladdr(reinterpret_cast<void *>(&SoftOMXPlugin::defaultPluginDir), &info) != 0 &&
      info.dli_fname != nullptr) {
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    if (slash != std::string::npos) return path.substr(0, slash);
  }
  // Used when dladdr fails or the file name has no slash.
  return ".";
}

void SoftOMXPlugin::addRoute(std::string prefix, std::string library) {
  mRoutes.emplace_back(std::move(prefix), std::move(library));
}

std::string SoftOMXPlugin::libraryFor(const char *name) const {
  // A null name matches no route, which makeComponentInstance reports as an invalid name.
  if (name == nullptr) return {};
  for (const auto &route : mRoutes) {
    // Only the prefix's length is compared, so "omx.QIRO.video.decoder.h264" matches the first
    // route.
    if (strncasecmp(name, route.first.c_str(), route.first.size()) == 0) {
      // A library containing a slash is taken as a path as it stands; a bare file name is joined
      // to the plug-in directory.
      if (route.second.find('/') != std::string::npos) return route.second;
      return mPluginDir + "/" + route.second;
    }
  }
  return {};
}

OMX_ERRORTYPE SoftOMXPlugin::makeComponentInstance(const char *name,
                                                   const OMX_CALLBACKTYPE *callbacks,
                                                   OMX_PTR appData,
                                                   OMX_COMPONENTTYPE **component) {
  std::string library = libraryFor(name);
  if (library.empty()) {
    mLastError = "no plug-in serves this component name";
    return OMX_ErrorInvalidComponentName;
  }
  return makeComponentInstanceFrom(library, name, callbacks, appData, component);
}

OMX_ERRORTYPE SoftOMXPlugin::makeComponentInstanceFrom(const std::string &library,
                                                       const char *name,
                                                       const OMX_CALLBACKTYPE *callbacks,
                                                       OMX_PTR appData,
                                                       OMX_COMPONENTTYPE **component) {
  // On bad arguments *component is left as it was; past this point every failure leaves it null.
  if (name == nullptr || component == nullptr) return OMX_ErrorBadParameter;
  *component = nullptr;
  // RTLD_NOW makes missing symbols fail here rather than during decoding.
  void *lib = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char *err = dlerror();
    mLastError = err != nullptr ? err : "dlopen failed";
    return OMX_ErrorComponentNotFound;
  }
  auto create = reinterpret_cast<CreateSoftOMXComponentFunc>(dlsym(lib, "createSoftOMXComponent"));
  if (create == nullptr) {
    mLastError = "the library has no createSoftOMXComponent";
    dlclose(lib);
    return OMX_ErrorComponentNotFound;
  }
  OMX_COMPONENTTYPE *handle = nullptr;
  sp<SoftOMXComponent> codec = create(name, callbacks, appData, &handle);
  if (codec == nullptr || handle == nullptr) {
    mLastError = "createSoftOMXComponent made no component";
    // The reference is dropped before dlclose, so any destructor it runs still finds the library's
    // code mapped.
    codec.clear();
    dlclose(lib);
    return OMX_ErrorInsufficientResources;
  }
  OMX_ERRORTYPE err = codec->initCheck();
  if (err != OMX_ErrorNone) {
    mLastError = "the component failed its own check";
    codec->prepareForDestruction();
    codec.clear();
    dlclose(lib);
    return err;
  }
  // The client's reference, released by destroyComponentInstance.
  codec->incStrong(this);
  // Kept in the component so destroyComponentInstance can close the library it came from.
  codec->setLibHandle(lib);
  *component = handle;
  return OMX_ErrorNone;
}

OMX_ERRORTYPE SoftOMXPlugin::destroyComponentInstance(OMX_COMPONENTTYPE *component) {
  SoftOMXComponent *me = SoftOMXComponent::fromHandle(component);
  if (me == nullptr) return OMX_ErrorBadParameter;
  // Not from inside the component's own callbacks: the thread that called
  // back still runs in it.
  if (me->inCallback() || me->isComponentThread()) return OMX_ErrorIncorrectStateOperation;
  me->prepareForDestruction();
  // Read before decStrong, which may free the component; dlclose comes last because the
  // component's code lives in the library.
  void *lib = me->libHandle();
  me->decStrong(this);
  if (lib != nullptr) dlclose(lib);
  return OMX_ErrorNone;
}

}  // namespace android
