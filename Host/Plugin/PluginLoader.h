// Loads plugin libraries, gives each its context record and finalizes and
// unloads them in reverse order at the end.
#pragma once

#include "KelvaneCPlugin.h"
#include "Plugin/PluginServices.h"

#include <memory>
#include <string>
#include <vector>

class PluginLoader
{
public:
  explicit PluginLoader(PluginServices& services);
  ~PluginLoader();

  PluginLoader(const PluginLoader&) = delete;
  PluginLoader& operator=(const PluginLoader&) = delete;

  // Opens the library, resolves its entry points and initializes it. On
  // failure the library is unloaded again and error holds one line.
  bool Load(const std::string& path, std::string& error);

  // Finalizes every loaded plugin, the last loaded first, and unloads it.
  // No callback may run any more.
  void FinalizeAll();

  static const char* GetHostVersion();

private:
  struct Plugin;

  static int32_t KELVANE_PLUGIN_CALL InvokeService(KelvanePluginContext* context,
                                                   _KelvanePluginService service,
                                                   const void* params);
  static void KELVANE_PLUGIN_CALL Free(void* buffer);

  void Unload(Plugin& plugin);

  PluginServices& services_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
};
