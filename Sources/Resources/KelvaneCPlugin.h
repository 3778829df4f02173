/*
 * The Kelvane server's plugin interface.
 *
 * A plugin is a shared library that exports four functions under plain names
 * (see the end of this file). The host calls KelvanePluginInitialize with a
 * context record; from then on every request of the plugin to the host goes
 * through the record's InvokeService, which takes the record itself, a service
 * code and a pointer to that service's parameter record.
 *
 * Records cross between two separately built modules, so member order, widths
 * and codes are fixed. The reference layout is the 32-bit one (4-byte
 * pointers); a 64-bit build keeps the same members in the same order with
 * natural alignment. Both layouts are checked at compile time below.
 *
 * Ownership: the host owns the context record, the request record and the
 * answer handle. A memory block that the host fills for the plugin belongs to
 * the plugin once the service succeeds and goes back through Free. Strings and
 * parameter records handed to the host live only for the call.
 */

#ifndef KELVANE_C_PLUGIN_H
#define KELVANE_C_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  define KELVANE_PLUGIN_CALL __cdecl
#  define KELVANE_PLUGIN_EXPORT __declspec(dllexport)
#else
#  define KELVANE_PLUGIN_CALL
#  define KELVANE_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

/* The host's frames may not be unwound through: a C++ plugin's exports can
 * never throw. */
#ifdef __cplusplus
#  define KELVANE_PLUGIN_NOEXCEPT noexcept
#else
#  define KELVANE_PLUGIN_NOEXCEPT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* HTTP method of a request; no value is 0. */
typedef enum
{
  KelvanePluginHttpMethod_Get = 1,
  KelvanePluginHttpMethod_Post = 2,
  KelvanePluginHttpMethod_Put = 3,
  KelvanePluginHttpMethod_Delete = 4
} KelvanePluginHttpMethod;

/* One HTTP request, filled by the host and read by a REST callback during
 * that call only. All strings are NUL-terminated and read-only. */
typedef struct
{
  KelvanePluginHttpMethod method;
  uint32_t groupsCount;
  const char* const* groups;
  uint32_t getCount;
  const char* const* getKeys;   /* query argument names */
  const char* const* getValues; /* getValues[i] belongs to getKeys[i] */
  const char* body;
  uint32_t bodySize;
} KelvanePluginHttpRequest;

/* Service codes passed to InvokeService. */
typedef enum
{
  _KelvanePluginService_LogInfo = 1,      /* params: the message text */
  _KelvanePluginService_LogWarning = 2,   /* params: the message text */
  _KelvanePluginService_LogError = 3,     /* params: the message text */
  _KelvanePluginService_RegisterRestCallback = 1000,
  _KelvanePluginService_AnswerBuffer = 2000,
  _KelvanePluginService_CompressAndAnswerPngImage = 2001,
  _KelvanePluginService_Redirect = 2002,
  _KelvanePluginService_GetDicomForInstance = 3000,
  _KelvanePluginService_RestApiGet = 3001,
  _KelvanePluginService_RestApiPost = 3002,
  _KelvanePluginService_RestApiDelete = 3003,
  _KelvanePluginService_RestApiPut = 3004
} _KelvanePluginService;

/* A block of bytes from the host. The plugin passes it uninitialised; after a
 * successful service it owns `data` (even when size is 0) and gives it back
 * with KelvanePluginFreeMemoryBuffer. After a failed service it is untouched. */
typedef struct
{
  void* data;
  uint32_t size;
} KelvanePluginMemoryBuffer;

/* Opaque answer handle, passed back unchanged to the answer service. */
typedef struct _KelvanePluginRestOutput_t KelvanePluginRestOutput;

/* A REST callback returns 0 once it has answered, -1 when it has not. */
typedef int32_t (KELVANE_PLUGIN_CALL *KelvanePluginRestCallback)(
  KelvanePluginRestOutput* output,
  const char* url,
  const KelvanePluginHttpRequest* request);

/* The host's context record; valid from initialisation until finalisation. */
typedef struct _KelvanePluginContext_t
{
  void* pluginsManager;        /* host-private */
  const char* kelvaneVersion;  /* host's version text */
  void (KELVANE_PLUGIN_CALL *Free)(void* buffer);
  int32_t (KELVANE_PLUGIN_CALL *InvokeService)(struct _KelvanePluginContext_t* context,
                                               _KelvanePluginService service,
                                               const void* params);
} KelvanePluginContext;


/* Wrappers. Each builds the service's parameter record and checks nothing. */

static inline void KelvanePluginFreeMemoryBuffer(KelvanePluginContext* context,
                                                 KelvanePluginMemoryBuffer* buffer)
{
  context->Free(buffer->data);
}

static inline void KelvanePluginLogError(KelvanePluginContext* context, const char* message)
{
  context->InvokeService(context, _KelvanePluginService_LogError, message);
}

static inline void KelvanePluginLogWarning(KelvanePluginContext* context, const char* message)
{
  context->InvokeService(context, _KelvanePluginService_LogWarning, message);
}

static inline void KelvanePluginLogInfo(KelvanePluginContext* context, const char* message)
{
  context->InvokeService(context, _KelvanePluginService_LogInfo, message);
}


typedef struct
{
  const char* pathRegularExpression;
  KelvanePluginRestCallback callback;
} _KelvanePluginRestCallback;

static inline void KelvanePluginRegisterRestCallback(KelvanePluginContext* context,
                                                     const char* pathRegularExpression,
                                                     KelvanePluginRestCallback callback)
{
  _KelvanePluginRestCallback params;
  params.pathRegularExpression = pathRegularExpression;
  params.callback = callback;
  context->InvokeService(context, _KelvanePluginService_RegisterRestCallback, &params);
}


typedef struct
{
  KelvanePluginRestOutput* output;
  const char* answer;  /* null when answerSize is 0 */
  uint32_t answerSize;
  const char* mimeType;
} _KelvanePluginAnswerBuffer;

static inline void KelvanePluginAnswerBuffer(KelvanePluginContext* context,
                                             KelvanePluginRestOutput* output,
                                             const char* answer,
                                             uint32_t answerSize,
                                             const char* mimeType)
{
  _KelvanePluginAnswerBuffer params;
  params.output = output;
  params.answer = answer;
  params.answerSize = answerSize;
  params.mimeType = mimeType;
  context->InvokeService(context, _KelvanePluginService_AnswerBuffer, &params);
}


typedef struct
{
  KelvanePluginMemoryBuffer* target;
  const char* instanceId;
} _KelvanePluginGetDicomForInstance;

/* Returns the host's result unchanged: 0 on success. */
static inline int KelvanePluginGetDicomForInstance(KelvanePluginContext* context,
                                                   KelvanePluginMemoryBuffer* target,
                                                   const char* instanceId)
{
  _KelvanePluginGetDicomForInstance params;
  params.target = target;
  params.instanceId = instanceId;
  return context->InvokeService(context, _KelvanePluginService_GetDicomForInstance, &params);
}


typedef struct
{
  KelvanePluginMemoryBuffer* target;
  const char* uri;
} _KelvanePluginRestApiGet;

/* Returns the host's result unchanged: 0 on success. */
static inline int KelvanePluginRestApiGet(KelvanePluginContext* context,
                                          KelvanePluginMemoryBuffer* target,
                                          const char* uri)
{
  _KelvanePluginRestApiGet params;
  params.target = target;
  params.uri = uri;
  return context->InvokeService(context, _KelvanePluginService_RestApiGet, &params);
}


/* What every plugin exports, under these plain names. */
typedef int32_t (KELVANE_PLUGIN_CALL *KelvanePluginInitializeFunction)(KelvanePluginContext* context);
typedef void (KELVANE_PLUGIN_CALL *KelvanePluginFinalizeFunction)(void);
typedef const char* (KELVANE_PLUGIN_CALL *KelvanePluginGetNameFunction)(void);
typedef const char* (KELVANE_PLUGIN_CALL *KelvanePluginGetVersionFunction)(void);

KELVANE_PLUGIN_EXPORT int32_t KELVANE_PLUGIN_CALL KelvanePluginInitialize(KelvanePluginContext* context)
  KELVANE_PLUGIN_NOEXCEPT;
KELVANE_PLUGIN_EXPORT void KELVANE_PLUGIN_CALL KelvanePluginFinalize(void) KELVANE_PLUGIN_NOEXCEPT;
KELVANE_PLUGIN_EXPORT const char* KELVANE_PLUGIN_CALL KelvanePluginGetName(void) KELVANE_PLUGIN_NOEXCEPT;
KELVANE_PLUGIN_EXPORT const char* KELVANE_PLUGIN_CALL KelvanePluginGetVersion(void) KELVANE_PLUGIN_NOEXCEPT;

#ifdef __cplusplus
}
#endif


/* Layout checks: the records must match what the other module was built with. */
#if defined(__cplusplus)
#  define KELVANE_STATIC_ASSERT(condition, message) static_assert(condition, message)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#  define KELVANE_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#endif

#ifdef KELVANE_STATIC_ASSERT
#  define KELVANE_P sizeof(void*)
#  define KELVANE_AFTER_U32(offset) (((offset) + 4 + KELVANE_P - 1) / KELVANE_P * KELVANE_P)
KELVANE_STATIC_ASSERT(sizeof(KelvanePluginHttpMethod) == 4, "enumerations are 4 bytes");
KELVANE_STATIC_ASSERT(sizeof(_KelvanePluginService) == 4, "enumerations are 4 bytes");
KELVANE_STATIC_ASSERT(offsetof(KelvanePluginHttpRequest, groupsCount) == 4, "request layout");
KELVANE_STATIC_ASSERT(offsetof(KelvanePluginHttpRequest, groups) == KELVANE_AFTER_U32(4), "request layout");
KELVANE_STATIC_ASSERT(offsetof(KelvanePluginHttpRequest, getCount) ==
                      offsetof(KelvanePluginHttpRequest, groups) + KELVANE_P, "request layout");
KELVANE_STATIC_ASSERT(offsetof(KelvanePluginHttpRequest, getKeys) ==
                      KELVANE_AFTER_U32(offsetof(KelvanePluginHttpRequest, getCount)), "request layout");
KELVANE_STATIC_ASSERT(offsetof(KelvanePluginHttpRequest, getValues) ==
                      offsetof(KelvanePluginHttpRequest, getKeys) + KELVANE_P, "request layout");
KELVANE_STATIC_ASSERT(offsetof(KelvanePluginHttpRequest, body) ==
                      offsetof(KelvanePluginHttpRequest, getValues) + KELVANE_P, "request layout");
KELVANE_STATIC_ASSERT(offsetof(KelvanePluginHttpRequest, bodySize) ==
                      offsetof(KelvanePluginHttpRequest, body) + KELVANE_P, "request layout");
KELVANE_STATIC_ASSERT(sizeof(KelvanePluginHttpRequest) ==
                      KELVANE_AFTER_U32(offsetof(KelvanePluginHttpRequest, bodySize)), "request layout");
KELVANE_STATIC_ASSERT(offsetof(KelvanePluginMemoryBuffer, size) == KELVANE_P, "buffer layout");
KELVANE_STATIC_ASSERT(sizeof(KelvanePluginMemoryBuffer) == KELVANE_AFTER_U32(KELVANE_P), "buffer layout");
KELVANE_STATIC_ASSERT(offsetof(KelvanePluginContext, kelvaneVersion) == 1 * KELVANE_P, "context layout");
KELVANE_STATIC_ASSERT(offsetof(KelvanePluginContext, Free) == 2 * KELVANE_P, "context layout");
KELVANE_STATIC_ASSERT(offsetof(KelvanePluginContext, InvokeService) == 3 * KELVANE_P, "context layout");
KELVANE_STATIC_ASSERT(sizeof(KelvanePluginContext) == 4 * KELVANE_P, "context layout");
KELVANE_STATIC_ASSERT(offsetof(_KelvanePluginRestCallback, callback) == KELVANE_P, "record layout");
KELVANE_STATIC_ASSERT(sizeof(_KelvanePluginRestCallback) == 2 * KELVANE_P, "record layout");
KELVANE_STATIC_ASSERT(offsetof(_KelvanePluginAnswerBuffer, answer) == KELVANE_P, "record layout");
KELVANE_STATIC_ASSERT(offsetof(_KelvanePluginAnswerBuffer, answerSize) == 2 * KELVANE_P, "record layout");
KELVANE_STATIC_ASSERT(offsetof(_KelvanePluginAnswerBuffer, mimeType) ==
                      KELVANE_AFTER_U32(2 * KELVANE_P), "record layout");
KELVANE_STATIC_ASSERT(sizeof(_KelvanePluginAnswerBuffer) ==
                      offsetof(_KelvanePluginAnswerBuffer, mimeType) + KELVANE_P, "record layout");
KELVANE_STATIC_ASSERT(offsetof(_KelvanePluginGetDicomForInstance, instanceId) == KELVANE_P, "record layout");
KELVANE_STATIC_ASSERT(sizeof(_KelvanePluginGetDicomForInstance) == 2 * KELVANE_P, "record layout");
KELVANE_STATIC_ASSERT(offsetof(_KelvanePluginRestApiGet, uri) == KELVANE_P, "record layout");
KELVANE_STATIC_ASSERT(sizeof(_KelvanePluginRestApiGet) == 2 * KELVANE_P, "record layout");
#  undef KELVANE_AFTER_U32
#  undef KELVANE_P
#endif

#endif /* KELVANE_C_PLUGIN_H */
