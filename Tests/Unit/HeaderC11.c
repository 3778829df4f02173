/* The host interface header must stay plain C: this file includes it and
 * uses every wrapper, and is compiled as C11 with warnings as errors. */
#include "Resources/KelvaneCPlugin.h"

static int32_t Callback(KelvanePluginRestOutput* output, const char* url, const KelvanePluginHttpRequest* request)
{
  (void) url;
  (void) request;
  return output == NULL ? -1 : 0;
}

int UseEveryWrapper(KelvanePluginContext* context, KelvanePluginMemoryBuffer* buffer)
{
  KelvanePluginLogError(context, "e");
  KelvanePluginLogWarning(context, "w");
  KelvanePluginLogInfo(context, "i");
  KelvanePluginRegisterRestCallback(context, "/wado", Callback);
  KelvanePluginAnswerBuffer(context, NULL, NULL, 0, "image/jpg");
  KelvanePluginFreeMemoryBuffer(context, buffer);
  return KelvanePluginGetDicomForInstance(context, buffer, "id") + KelvanePluginRestApiGet(context, buffer, "/studies");
}
