/* A plugin whose initialization logs one line and then reports failure, so
 * the host must refuse to start with it. */
#include "KelvaneCPlugin.h"

KELVANE_PLUGIN_EXPORT int32_t KELVANE_PLUGIN_CALL KelvanePluginInitialize(KelvanePluginContext* context)
{
  KelvanePluginLogError(context, "Refusing to start");
  return 7;
}

KELVANE_PLUGIN_EXPORT void KELVANE_PLUGIN_CALL KelvanePluginFinalize(void)
{
}

KELVANE_PLUGIN_EXPORT const char* KELVANE_PLUGIN_CALL KelvanePluginGetName(void)
{
  return "failing-plugin";
}

KELVANE_PLUGIN_EXPORT const char* KELVANE_PLUGIN_CALL KelvanePluginGetVersion(void)
{
  return "0.1";
}
