// Loads plugin libraries, gives each its context record and finalizes and
// unloads them in reverse order at the end.
#include "Plugin/PluginLoader.h"

#include "Log/HostLog.h"
#include "Plugin/GivenBlocks.h"

#include <atomic>
#include <dlfcn.h>

namespace
{
  const uint32_t pluginMagic = 0x4b4c564eu;
}

// One plugin's record, held through a unique_ptr so that its address stays the same from Load
// until after dlclose: the context, the caller's owner and the routes' caller pointers all point
// into it.
struct PluginLoader::Plugin
{
  uint32_t magic = pluginMagic;
  KelvanePluginContext context{};  // its pluginsManager points back here
  PluginLoader* loader = nullptr;
  PluginCaller caller{};
  std::string path;
  std::string version;
  void* handle = nullptr;
  KelvanePluginFinalizeFunction finalize = nullptr;
  // Set once the host is done with the plugin; its code may still run
  // (a destructor as it is unloaded, a thread it left behind).
  std::atomic<const char*> ended{nullptr};
};

PluginLoader::PluginLoader(PluginServices& services) : services_(services)
{
}

PluginLoader::~PluginLoader()
{
  FinalizeAll();
}

const char* PluginLoader::GetHostVersion()
{
  return "1.0.0";
}

int32_t KELVANE_PLUGIN_CALL PluginLoader::InvokeService(KelvanePluginContext* context,
                                                        _KelvanePluginService service,
                                                        const void* params)
{
  if (context == nullptr || context->pluginsManager == nullptr)
  {
    LogHostError("Refused a plugin's call of service " + std::to_string(static_cast<int>(service)) +
                 " without the context the host gave it");
    return -1;
  }
  Plugin* plugin = static_cast<Plugin*>(context->pluginsManager);
  // A plugin's own copy of the context carries the right pluginsManager but lies at another
  // address, so the second test refuses it.
  if (plugin->magic != pluginMagic || &plugin->context != context)
  {
    LogHostError("Refused a plugin's call of service " + std::to_string(static_cast<int>(service)) +
                 " with a context the host never gave");
    return -1;
  }
  const char* ended = plugin->ended.load();
  if (ended != nullptr)
  {
    LogHostError("Refused a call of the plugin " + plugin->caller.name + " (service " +
                 std::to_string(static_cast<int>(service)) + "): made after " + ended);
    return -1;
  }
  return plugin->loader->services_.Invoke(plugin->caller, service, params);
}

void KELVANE_PLUGIN_CALL PluginLoader::Free(void* buffer)
{
  // Freeing anything but the host's own block would corrupt its heap.
  if (buffer != nullptr && !TakeBlockBack(buffer))
  {
    LogHostError("Refused to free a block the host never gave a plugin, or already got back");
  }
}

bool PluginLoader::Load(const std::string& path, std::string& error)
{
  dlerror();
  // RTLD_NOW makes a missing symbol fail here and not at some later call. RTLD_LOCAL keeps the
  // entry points, which have the same four names in every plugin, from being bound to another
  // library's.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr)
  {
    const char* reason = dlerror();
    error = "Cannot load the plugin " + path + ": " +
            (reason != nullptr ? reason : "unknown error");
    return false;
  }
  for (const auto& loaded : plugins_)
  {
    // dlopen gives the same handle for a library already open, also through another path such as a
    // symlink, and raises its count of uses. The dlclose below only takes that count back; the
    // plugin loaded first stays.
    if (loaded->handle == handle)
    {
      dlclose(handle);
      error = "The plugin " + path + " is already loaded from " + loaded->path;
      return false;
    }
  }

  void* symbols[4] = {};
  const char* names[4] = {"KelvanePluginInitialize", "KelvanePluginFinalize",
                          "KelvanePluginGetName", "KelvanePluginGetVersion"};
  // The indexes used below follow the order of names: 0 initialize, 1 finalize, 2 name, 3 version.
  for (int i = 0; i < 4; i++)
  {
    symbols[i] = dlsym(handle, names[i]);
    if (symbols[i] == nullptr)
    {
      dlclose(handle);
      error = "The plugin " + path + " lacks the entry point " + names[i];
      return false;
    }
  }
  auto initialize = reinterpret_cast<KelvanePluginInitializeFunction>(symbols[0]);
  auto getName = reinterpret_cast<KelvanePluginGetNameFunction>(symbols[2]);
  auto getVersion = reinterpret_cast<KelvanePluginGetVersionFunction>(symbols[3]);

  // The record must be complete before initialize runs, since the plugin may already call services
  // from there, such as registering routes.
  auto plugin = std::make_unique<Plugin>();
  plugin->loader = this;
  plugin->path = path;
  plugin->handle = handle;
  plugin->finalize = reinterpret_cast<KelvanePluginFinalizeFunction>(symbols[1]);
  plugin->caller.owner = plugin.get();
  const char* name = getName();
  const char* version = getVersion();
  // Copied into a std::string, as the plugin's own text may go with the library; the error below
  // still uses the name after dlclose.
  plugin->caller.name = (name != nullptr && *name != '\0') ? name : path;
  plugin->version = version != nullptr ? version : "unknown";
  plugin->context.pluginsManager = plugin.get();
  plugin->context.kelvaneVersion = GetHostVersion();
  plugin->context.Free = &PluginLoader::Free;
  plugin->context.InvokeService = &PluginLoader::InvokeService;

  int32_t result = -1;
  try
  {
    result = initialize(&plugin->context);
  }
  catch (...)
  {
    result = -1;
  }
  if (result != 0)
  {
    // Calls are refused first, then the routes go, whose callbacks point into the library, and
    // only then is it closed. finalize is not called for a plugin that failed to initialize.
    plugin->ended = "its initialization failed";
    services_.RemoveRoutesOf(plugin.get());
    dlclose(handle);
    error = "The plugin " + plugin->caller.name + " (" + path + ") failed to initialize (code " +
            std::to_string(result) + ")";
    return false;
  }

  LogHostInfo("Loaded the plugin " + plugin->caller.name + " " + plugin->version + " from " + path);
  plugins_.push_back(std::move(plugin));
  return true;
}

void PluginLoader::FinalizeAll()
{
  while (!plugins_.empty())
  {
    // The record is destroyed only after Unload returns: library destructors run by dlclose may
    // still call InvokeService, which reads it.
    Unload(*plugins_.back());
    plugins_.pop_back();
  }
}

void PluginLoader::Unload(Plugin& plugin)
{
  try
  {
    // Runs before ended is set, so the plugin can still use the services while it finalizes. An
    // exception is logged and the unloading goes on.
    plugin.finalize();
  }
  catch (...)
  {
    LogHostError("The plugin " + plugin.caller.name + " threw while finalizing");
  }
  plugin.ended = "it was finalized";
  services_.RemoveRoutesOf(&plugin);
  dlclose(plugin.handle);
}
