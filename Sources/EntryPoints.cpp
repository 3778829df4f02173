// The four functions the host calls by name. None lets an exception reach
// the host: a host that breaks the calling order gets a refusal, not a crash.
#include "KelvaneContext.h"
#include "WadoService.h"

#include <exception>
#include <string>

extern "C"
{
  KELVANE_PLUGIN_EXPORT int32_t KELVANE_PLUGIN_CALL KelvanePluginInitialize(KelvanePluginContext* context)
  {
    try
    {
      KelvaneContext::GetInstance().Initialize(context);
      KelvaneContext::GetInstance().LogWarning("Initializing WADO sample");
      KelvaneContext::GetInstance().Register("/wado", Wado);
      return 0;
    }
    catch (const std::exception& e)
    {
      ReportUnexpectedError(std::string("Unable to initialize the WADO sample: ") + e.what());
    }
    catch (...)
    {
      ReportUnexpectedError("Unable to initialize the WADO sample: unknown exception");
    }
    return -1;
  }


  KELVANE_PLUGIN_EXPORT void KELVANE_PLUGIN_CALL KelvanePluginFinalize(void)
  {
    try
    {
      KelvaneContext::GetInstance().LogWarning("Finalizing WADO sample");
    }
    catch (const std::exception& e)
    {
      ReportUnexpectedError(std::string("Unable to finalize the WADO sample: ") + e.what());
    }
    catch (...)
    {
      ReportUnexpectedError("Unable to finalize the WADO sample: unknown exception");
    }
    KelvaneContext::GetInstance().Finalize();
  }


  KELVANE_PLUGIN_EXPORT const char* KELVANE_PLUGIN_CALL KelvanePluginGetName(void)
  {
    return "wado-sample";
  }


  KELVANE_PLUGIN_EXPORT const char* KELVANE_PLUGIN_CALL KelvanePluginGetVersion(void)
  {
    return "1.0";
  }
}
