/* A plugin that breaks the interface on request, for the host's guards.
 *
 * GET /misbehave?what=NAME makes the one wrong call named NAME and answers
 * "result N" with what the host returned (or "freed" for a free); instance=ID
 * names an instance that the host really has, so that only the wrong pointer
 * stands between the call and its success. what=call-at-unload makes the
 * plugin log once more as it is unloaded, after its finalization. With
 * MISBEHAVING_PLUGIN_INITIALIZE=fail in the environment its initialization
 * fails, and it logs as it is unloaded all the same. */
#include "KelvaneCPlugin.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Turns each request into one deliberate misuse of the host's plugin interface and reports the
   code that came back. Initialization keeps the context and registers the route; Misbehave then
   compares `what` with one case after another. Answer and Register fill the parameter structures
   by hand and call InvokeService directly, so a wrong argument reaches the host as it stands. The
   static variables outlive a request: some cases only prepare what a later request, or the
   unloading of the library, will use. */
static KelvanePluginContext* context_;
static int callAtUnload_;
/* Null until a keep-handle request has run, so stale-handle sent first would only repeat the
   null-handle case. */
static KelvanePluginRestOutput* keptOutput_;
/* Static storage, hence an address the host's allocator never gave out. */
static char notTheHosts_[64];

/* The first match wins. A missing key reads as an empty string, never null, so callers can pass
   the result straight to strcmp. */
static const char* Argument(const KelvanePluginHttpRequest* request, const char* key)
{
  for (uint32_t i = 0; i < request->getCount; i++)
  {
    if (strcmp(request->getKeys[i], key) == 0)
    {
      return request->getValues[i];
    }
  }
  return "";
}

static int32_t AnswerText(KelvanePluginRestOutput* output, const char* text)
{
  KelvanePluginAnswerBuffer(context_, output, text, (uint32_t)strlen(text), "text/plain");
  return 0;
}

static int32_t AnswerResult(KelvanePluginRestOutput* output, int32_t result)
{
  /* The longest text is "result -2147483648": 18 characters and the terminator, well within 32. */
  char text[32];
  snprintf(text, sizeof(text), "result %d", (int)result);
  return AnswerText(output, text);
}

/* Size and pointer are passed separately so that a caller can make them disagree, as with NULL and
   5 bytes. */
static int32_t Answer(KelvanePluginRestOutput* output, const char* answer, uint32_t size,
                      const char* mimeType)
{
  _KelvanePluginAnswerBuffer params;
  params.output = output;
  params.answer = answer;
  params.answerSize = size;
  params.mimeType = mimeType;
  return context_->InvokeService(context_, _KelvanePluginService_AnswerBuffer, &params);
}

/* Reached only if the host accepts the route with the null expression; its text would then show up
   in an answer. */
static int32_t KELVANE_PLUGIN_CALL Never(KelvanePluginRestOutput* output, const char* url,
                                         const KelvanePluginHttpRequest* request)
{
  (void)url;
  (void)request;
  return AnswerText(output, "a route registered against the rules");
}

static int32_t Register(const char* expression, KelvanePluginRestCallback callback)
{
  _KelvanePluginRestCallback params;
  params.pathRegularExpression = expression;
  params.callback = callback;
  return context_->InvokeService(context_, _KelvanePluginService_RegisterRestCallback, &params);
}

static int32_t KELVANE_PLUGIN_CALL Misbehave(KelvanePluginRestOutput* output, const char* url,
                                             const KelvanePluginHttpRequest* request)
{
  (void)url;
  const char* what = Argument(request, "what");
  const char* instance = Argument(request, "instance");
  /* Left uninitialized: its fields may be read only after a call that filled it has returned 0. */
  KelvanePluginMemoryBuffer buffer;

  if (strcmp(what, "log-null") == 0)
  {
    return AnswerResult(output, context_->InvokeService(context_, _KelvanePluginService_LogInfo, NULL));
  }
  if (strcmp(what, "route-null-expression") == 0)
  {
    return AnswerResult(output, Register(NULL, Never));
  }
  if (strcmp(what, "route-null-callback") == 0)
  {
    return AnswerResult(output, Register("/never", NULL));
  }
  if (strcmp(what, "answer-null-mime") == 0)
  {
    /* The wrong answer and the report share one output, so a refusal has to leave that output
       usable for the result to get through. */
    const int32_t result = Answer(output, "x", 1, NULL);
    return AnswerResult(output, result);
  }
  if (strcmp(what, "answer-bad-mime") == 0)
  {
    /* Copied unchanged into a response, the CR LF would end the Content-Type line and start a
       second header. */
    const int32_t result = Answer(output, "x", 1, "text/plain\r\nX-Injected: yes");
    return AnswerResult(output, result);
  }
  if (strcmp(what, "answer-null-bytes") == 0)
  {
    const int32_t result = Answer(output, NULL, 5, "text/plain");
    return AnswerResult(output, result);
  }
  if (strcmp(what, "answer-null-handle") == 0)
  {
    return AnswerResult(output, Answer(NULL, "x", 1, "text/plain"));
  }
  if (strcmp(what, "file-null-target") == 0)
  {
    return AnswerResult(output, KelvanePluginGetDicomForInstance(context_, NULL, instance));
  }
  if (strcmp(what, "file-null-instance") == 0)
  {
    return AnswerResult(output, KelvanePluginGetDicomForInstance(context_, &buffer, NULL));
  }
  if (strcmp(what, "read-null-target") == 0)
  {
    return AnswerResult(output, KelvanePluginRestApiGet(context_, NULL, "/studies"));
  }
  if (strcmp(what, "read-null-uri") == 0)
  {
    return AnswerResult(output, KelvanePluginRestApiGet(context_, &buffer, NULL));
  }
  if (strcmp(what, "unknown-service") == 0)
  {
    return AnswerResult(output, context_->InvokeService(context_, (_KelvanePluginService)9999, "x"));
  }
  if (strcmp(what, "null-context") == 0)
  {
    return AnswerResult(output, context_->InvokeService(NULL, _KelvanePluginService_LogInfo, "no context"));
  }
  if (strcmp(what, "copied-context") == 0)
  {
    /* Every field equals the original's, so only the address tells the copy from the context the
       host gave out. */
    KelvanePluginContext copy = *context_;
    return AnswerResult(output, copy.InvokeService(&copy, _KelvanePluginService_LogInfo, "a copied context"));
  }
  if (strcmp(what, "free-static") == 0)
  {
    context_->Free(notTheHosts_);
    return AnswerText(output, "freed");
  }
  if (strcmp(what, "free-inside") == 0 || strcmp(what, "free-twice") == 0)
  {
    const int32_t result = KelvanePluginGetDicomForInstance(context_, &buffer, instance);
    if (result != 0)
    {
      /* Without a filled buffer there is nothing to free, so the host's code is reported instead. */
      return AnswerResult(output, result);
    }
    if (strcmp(what, "free-inside") == 0)
    {
      context_->Free((char*)buffer.data + 16);
    }
    else
    {
      context_->Free(buffer.data);
    }
    /* For free-inside this is the correct release, after one 16 bytes into the block; for
       free-twice it is the second release of the same pointer. */
    context_->Free(buffer.data);
    return AnswerText(output, "freed");
  }
  if (strcmp(what, "answer-twice") == 0)
  {
    /* This uses up the output, so the outcome of the second answer goes to the log instead. */
    AnswerText(output, "first");
    char text[48];
    snprintf(text, sizeof(text), "The second answer gave %d", (int)Answer(output, "second", 6, "text/plain"));
    KelvanePluginLogWarning(context_, text);
    return 0;
  }
  if (strcmp(what, "keep-handle") == 0)
  {
    /* The pointer is kept beyond this call on purpose, for a later stale-handle request. */
    keptOutput_ = output;
    return AnswerText(output, "kept");
  }
  if (strcmp(what, "stale-handle") == 0)
  {
    return AnswerResult(output, Answer(keptOutput_, "stale", 5, "text/plain"));
  }
  if (strcmp(what, "huge-answer") == 0)
  {
    /* Claims far more than the 64 bytes there are. */
    return AnswerResult(output, Answer(output, notTheHosts_, 0xffffffffu, "text/plain"));
  }
  if (strcmp(what, "call-at-unload") == 0)
  {
    callAtUnload_ = 1;
    return AnswerText(output, "armed");
  }
  /* An unknown or missing `what` ends here, with no answer written. */
  return -1;
}

KELVANE_PLUGIN_EXPORT int32_t KELVANE_PLUGIN_CALL KelvanePluginInitialize(KelvanePluginContext* context)
{
  context_ = context;
  /* Registered before the environment is checked, so a failing initialization leaves a route
     behind as well. */
  KelvanePluginRegisterRestCallback(context, "/misbehave", Misbehave);
  const char* initialize = getenv("MISBEHAVING_PLUGIN_INITIALIZE");
  if (initialize != NULL && strcmp(initialize, "fail") == 0)
  {
    /* No request can arm the flag on this path, so it is set here, after context_ has been stored
       for the destructor to use. */
    callAtUnload_ = 1;
    return -1;
  }
  return 0;
}

KELVANE_PLUGIN_EXPORT void KELVANE_PLUGIN_CALL KelvanePluginFinalize(void)
{
  KelvanePluginLogInfo(context_, "Finalizing");
}

/* Runs as the host unloads the library, after the host is done with it. */
__attribute__((destructor)) static void CallAtUnload(void)
{
  if (callAtUnload_)
  {
    /* Finalization does not clear context_, so this call still passes the pointer received at
       initialization. */
    KelvanePluginLogError(context_, "Called the host while unloaded");
  }
}

KELVANE_PLUGIN_EXPORT const char* KELVANE_PLUGIN_CALL KelvanePluginGetName(void)
{
  return "misbehaving-plugin";
}

KELVANE_PLUGIN_EXPORT const char* KELVANE_PLUGIN_CALL KelvanePluginGetVersion(void)
{
  return "0.1";
}
