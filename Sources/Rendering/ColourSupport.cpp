#include "Rendering/ColourSupport.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmimgle/diregbas.h>

#ifndef _WIN32
#include <dlfcn.h>
#endif

void KeepColourSupportLoaded() noexcept
{
#ifndef _WIN32
  const void* const registered = DiRegisterBase::Pointer;
  Dl_info owner;
  if (registered == nullptr || dladdr(registered, &owner) == 0 || owner.dli_fname == nullptr)
  {
    return;
  }
  // Only ever an object already loaded: the flag stays after the handle goes.
  void* const handle = dlopen(owner.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  if (handle != nullptr)
  {
    dlclose(handle);
  }
#endif
}

namespace
{
  // Run when the plugin is loaded, after libdcmimage has set the pointer:
  // a host may unload the plugin without ever initializing it.
  const struct ColourSupportPin
  {
    ColourSupportPin() noexcept
    {
      KeepColourSupportLoaded();
    }
  } colourSupportPin;
}
