/* A plugin whose callback on /slow logs "Waiting", then waits until a request
 * to /release comes (at most 20 s, or the seconds of /slow?seconds=N), then answers how many of its callbacks were waiting at
 * once (/inside tells how many wait now): callbacks that run one at a time, or that hold the threads moving
 * the host's bytes, show in that number or in requests left unanswered. */
#include "KelvaneCPlugin.h"

#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static KelvanePluginContext* context_;
static atomic_int inside_;
static atomic_int mostInside_;
static atomic_int released_;

static void Answer(KelvanePluginRestOutput* output, const char* text)
{
  KelvanePluginAnswerBuffer(context_, output, text, (uint32_t)strlen(text), "text/plain");
}

static int32_t KELVANE_PLUGIN_CALL Slow(KelvanePluginRestOutput* output, const char* url,
                                        const KelvanePluginHttpRequest* request)
{
  (void)url;
  int seconds = 20;
  for (uint32_t i = 0; i < request->getCount; i++)
  {
    if (strcmp(request->getKeys[i], "seconds") == 0)
    {
      seconds = atoi(request->getValues[i]);
    }
  }
  KelvanePluginLogWarning(context_, "Waiting");
  const int now = atomic_fetch_add(&inside_, 1) + 1;
  int most = atomic_load(&mostInside_);
  while (now > most && !atomic_compare_exchange_weak(&mostInside_, &most, now))
  {
  }
  const struct timespec pause = {0, 10 * 1000 * 1000};
  for (int i = 0; i < seconds * 100 && !atomic_load(&released_); i++)
  {
    nanosleep(&pause, NULL);
  }
  char text[64];
  snprintf(text, sizeof(text), "%s, %d at once", atomic_load(&released_) ? "released" : "not released",
           atomic_load(&mostInside_));
  atomic_fetch_sub(&inside_, 1);
  Answer(output, text);
  return 0;
}

static int32_t KELVANE_PLUGIN_CALL Release(KelvanePluginRestOutput* output, const char* url,
                                           const KelvanePluginHttpRequest* request)
{
  (void)url;
  (void)request;
  atomic_store(&released_, 1);
  Answer(output, "released");
  return 0;
}

static int32_t KELVANE_PLUGIN_CALL Inside(KelvanePluginRestOutput* output, const char* url,
                                          const KelvanePluginHttpRequest* request)
{
  (void)url;
  (void)request;
  char text[32];
  snprintf(text, sizeof(text), "%d", atomic_load(&inside_));
  Answer(output, text);
  return 0;
}

KELVANE_PLUGIN_EXPORT int32_t KELVANE_PLUGIN_CALL KelvanePluginInitialize(KelvanePluginContext* context)
{
  context_ = context;
  KelvanePluginRegisterRestCallback(context, "/slow", Slow);
  KelvanePluginRegisterRestCallback(context, "/release", Release);
  KelvanePluginRegisterRestCallback(context, "/inside", Inside);
  return 0;
}

KELVANE_PLUGIN_EXPORT void KELVANE_PLUGIN_CALL KelvanePluginFinalize(void)
{
}

KELVANE_PLUGIN_EXPORT const char* KELVANE_PLUGIN_CALL KelvanePluginGetName(void)
{
  return "slow-plugin";
}

KELVANE_PLUGIN_EXPORT const char* KELVANE_PLUGIN_CALL KelvanePluginGetVersion(void)
{
  return "0.1";
}
