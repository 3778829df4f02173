// Compiled with -m32 only: the sizes and offsets of the host interface in
// the 32-bit build the host was made with.
#include "Resources/KelvaneCPlugin.h"

#include <cstddef>

// The offsets below count four bytes for each pointer. In a 64-bit build many of them would fail
// too; this line names the cause.
static_assert(sizeof(void*) == 4, "compile this file with -m32");

// The size of an enumeration can depend on compiler options, and the method is stored inside the
// request record, so its width is part of the layout.
static_assert(sizeof(KelvanePluginHttpMethod) == 4, "method enumeration");
// Only the number crosses the binary interface. Renumbering would still compile, yet a host
// already built would mean another method by the same value.
static_assert(KelvanePluginHttpMethod_Get == 1, "method value");
static_assert(KelvanePluginHttpMethod_Post == 2, "method value");
static_assert(KelvanePluginHttpMethod_Put == 3, "method value");
static_assert(KelvanePluginHttpMethod_Delete == 4, "method value");

// Eight fields of four bytes without padding: 8 x 4 = 32. The total alone would not notice two
// fields changing places, which is why each offset is checked too.
static_assert(sizeof(KelvanePluginHttpRequest) == 32, "request size");
static_assert(offsetof(KelvanePluginHttpRequest, method) == 0, "request");
static_assert(offsetof(KelvanePluginHttpRequest, groupsCount) == 4, "request");
static_assert(offsetof(KelvanePluginHttpRequest, groups) == 8, "request");
// The count and the two parallel arrays of GET arguments lie side by side at 12, 16 and 20.
// Exchanging the arrays would keep the size at 32 but turn names into values.
static_assert(offsetof(KelvanePluginHttpRequest, getCount) == 12, "request");
static_assert(offsetof(KelvanePluginHttpRequest, getKeys) == 16, "request");
static_assert(offsetof(KelvanePluginHttpRequest, getValues) == 20, "request");
static_assert(offsetof(KelvanePluginHttpRequest, body) == 24, "request");
static_assert(offsetof(KelvanePluginHttpRequest, bodySize) == 28, "request");

static_assert(sizeof(_KelvanePluginService) == 4, "service enumeration");
// The service code is the number that tells the host which operation is meant, and so which record
// comes with it. A new service needs an unused number; the existing ones must stay.
static_assert(_KelvanePluginService_LogInfo == 1, "service code");
static_assert(_KelvanePluginService_LogWarning == 2, "service code");
static_assert(_KelvanePluginService_LogError == 3, "service code");
static_assert(_KelvanePluginService_RegisterRestCallback == 1000, "service code");
static_assert(_KelvanePluginService_AnswerBuffer == 2000, "service code");
static_assert(_KelvanePluginService_CompressAndAnswerPngImage == 2001, "service code");
static_assert(_KelvanePluginService_Redirect == 2002, "service code");
static_assert(_KelvanePluginService_GetDicomForInstance == 3000, "service code");
static_assert(_KelvanePluginService_RestApiGet == 3001, "service code");
static_assert(_KelvanePluginService_RestApiPost == 3002, "service code");
static_assert(_KelvanePluginService_RestApiDelete == 3003, "service code");
static_assert(_KelvanePluginService_RestApiPut == 3004, "service code");

// A pointer and a four-byte size: 4 + 4 = 8.
static_assert(sizeof(KelvanePluginMemoryBuffer) == 8, "buffer size");
static_assert(offsetof(KelvanePluginMemoryBuffer, data) == 0, "buffer");
static_assert(offsetof(KelvanePluginMemoryBuffer, size) == 4, "buffer");

// Four members of four bytes each. The plugin reaches the host through Free at 8 and InvokeService
// at 12, so a member inserted before them would make those calls go through the wrong slot.
static_assert(sizeof(KelvanePluginContext) == 16, "context size");
static_assert(offsetof(KelvanePluginContext, pluginsManager) == 0, "context");
static_assert(offsetof(KelvanePluginContext, kelvaneVersion) == 4, "context");
static_assert(offsetof(KelvanePluginContext, Free) == 8, "context");
static_assert(offsetof(KelvanePluginContext, InvokeService) == 12, "context");

// The callback is a plain function pointer of four bytes, which gives the record below its size:
// the path at 0, the callback at 4, 8 in all.
static_assert(sizeof(KelvanePluginRestCallback) == 4, "callback pointer");
static_assert(sizeof(_KelvanePluginRestCallback) == 8, "rest callback record size");
static_assert(offsetof(_KelvanePluginRestCallback, pathRegularExpression) == 0, "rest callback record");
static_assert(offsetof(_KelvanePluginRestCallback, callback) == 4, "rest callback record");

// The size field sits between two pointers, at 8, and as it is four bytes wide mimeType follows
// directly at 12.
static_assert(sizeof(_KelvanePluginAnswerBuffer) == 16, "answer record size");
static_assert(offsetof(_KelvanePluginAnswerBuffer, output) == 0, "answer record");
static_assert(offsetof(_KelvanePluginAnswerBuffer, answer) == 4, "answer record");
static_assert(offsetof(_KelvanePluginAnswerBuffer, answerSize) == 8, "answer record");
static_assert(offsetof(_KelvanePluginAnswerBuffer, mimeType) == 12, "answer record");

static_assert(sizeof(_KelvanePluginGetDicomForInstance) == 8, "dicom record size");
static_assert(offsetof(_KelvanePluginGetDicomForInstance, target) == 0, "dicom record");
static_assert(offsetof(_KelvanePluginGetDicomForInstance, instanceId) == 4, "dicom record");

// The same shape as the DICOM record above, a target and then a string, but a separate type, so a
// change to one would not show in the checks of the other.
static_assert(sizeof(_KelvanePluginRestApiGet) == 8, "get record size");
static_assert(offsetof(_KelvanePluginRestApiGet, target) == 0, "get record");
static_assert(offsetof(_KelvanePluginRestApiGet, uri) == 4, "get record");
