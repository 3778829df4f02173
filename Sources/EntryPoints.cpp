// The four functions the host calls by name. None lets an exception reach
// the host: a host that breaks the calling order, or memory that runs out,
// gets a refusal, not a crash.
#include "KelvaneContext.h"
#include "Rendering/DicomCodecs.h"
#include "WadoService.h"

#include <exception>

extern "C"
{
  KELVANE_PLUGIN_EXPORT int32_t KELVANE_PLUGIN_CALL KelvanePluginInitialize(KelvanePluginContext* context) noexcept
  {
    static const char* const failed = "Unable to initialize the WADO sample: ";
    try
    {
      KelvaneContext::GetInstance().Initialize(context);
      KelvaneContext::GetInstance().LogWarning("Initializing WADO sample");
      // Before the route: a request may come as soon as it is registered.
      RegisterDicomCodecs();
      KelvaneContext::GetInstance().Register("/wado", Wado);
      return 0;
    }
    catch (const std::exception& e)
    {
      ReportUnexpectedError(failed, e.what());
    }
    catch (...)
    {
      ReportUnexpectedError(failed, "unknown exception");
    }
    // A host that saw -1 will not finalize: nothing may stay bound to it.
    DeregisterDicomCodecs();
    KelvaneContext::GetInstance().Finalize();
    return -1;
  }


  KELVANE_PLUGIN_EXPORT void KELVANE_PLUGIN_CALL KelvanePluginFinalize(void) noexcept
  {
    static const char* const failed = "Unable to finalize the WADO sample: ";
    try
    {
      KelvaneContext::GetInstance().LogWarning("Finalizing WADO sample");
    }
    catch (const std::exception& e)
    {
      ReportUnexpectedError(failed, e.what());
    }
    catch (...)
    {
      ReportUnexpectedError(failed, "unknown exception");
    }
    DeregisterDicomCodecs();
    KelvaneContext::GetInstance().Finalize();
  }


  KELVANE_PLUGIN_EXPORT const char* KELVANE_PLUGIN_CALL KelvanePluginGetName(void) noexcept
  {
    return "wado-sample";
  }


  KELVANE_PLUGIN_EXPORT const char* KELVANE_PLUGIN_CALL KelvanePluginGetVersion(void) noexcept
  {
    return "1.0";
  }
}
