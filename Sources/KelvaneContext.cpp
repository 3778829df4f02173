#include "KelvaneContext.h"

#include <json/reader.h>

#include <cstdio>
#include <stdexcept>

namespace
{
  // Query values reach the log; a control character must not split a line
  // or forge one, so those bytes are written as escapes.
  std::string EscapeControlCharacters(const std::string& s)
  {
    std::string escaped;
    escaped.reserve(s.size());
    for (const char c : s)
    {
      const unsigned char byte = static_cast<unsigned char>(c);
      if (byte >= 0x20 && byte != 0x7f)
      {
        escaped += c;
        continue;
      }
      switch (c)
      {
        case '\n': escaped += "\\n"; break;
        case '\r': escaped += "\\r"; break;
        case '\t': escaped += "\\t"; break;
        default:
        {
          static const char hex[] = "0123456789abcdef";
          escaped += "\\x";
          escaped += hex[byte >> 4];
          escaped += hex[byte & 0x0f];
        }
      }
    }
    return escaped;
  }

  template <typename Fetch>
  bool CopyHostBuffer(KelvanePluginContext* context, std::string& result, Fetch fetch)
  {
    KelvanePluginMemoryBuffer buffer;
    if (fetch(&buffer) != 0)
    {
      return false;
    }

    // Hand the block back even if the copy runs out of memory.
    struct Release
    {
      KelvanePluginContext* context;
      KelvanePluginMemoryBuffer* buffer;
      ~Release() { KelvanePluginFreeMemoryBuffer(context, buffer); }
    } release{context, &buffer};

    if (buffer.size == 0)
    {
      result.clear();
    }
    else
    {
      result.assign(static_cast<const char*>(buffer.data), buffer.size);
    }
    return true;
  }
}


KelvaneContext::KelvaneContext() :
  context_(nullptr)
{
}


void KelvaneContext::Check() const
{
  if (context_ == nullptr)
  {
    throw std::runtime_error("The Kelvane plugin context is not initialized");
  }
}


KelvaneContext& KelvaneContext::GetInstance()
{
  static KelvaneContext instance;
  return instance;
}


KelvaneContext::~KelvaneContext()
{
  if (context_ != nullptr)
  {
    std::fputs("The Kelvane plugin was not properly finalized\n", stderr);
  }
}


void KelvaneContext::Initialize(KelvanePluginContext* context)
{
  context_ = context;
}


void KelvaneContext::Finalize()
{
  context_ = nullptr;
}


void KelvaneContext::ExtractGetArguments(Arguments& arguments, const KelvanePluginHttpRequest& request) const
{
  Check();
  arguments.clear();
  for (uint32_t i = 0; i < request.getCount; i++)
  {
    arguments[request.getKeys[i]] = request.getValues[i];
  }
}


void KelvaneContext::LogError(const std::string& s) const
{
  Check();
  KelvanePluginLogError(context_, EscapeControlCharacters(s).c_str());
}


void KelvaneContext::LogWarning(const std::string& s) const
{
  Check();
  KelvanePluginLogWarning(context_, EscapeControlCharacters(s).c_str());
}


void KelvaneContext::LogInfo(const std::string& s) const
{
  Check();
  KelvanePluginLogInfo(context_, EscapeControlCharacters(s).c_str());
}


void KelvaneContext::Register(const std::string& uri, KelvanePluginRestCallback callback) const
{
  Check();
  KelvanePluginRegisterRestCallback(context_, uri.c_str(), callback);
}


bool KelvaneContext::RestApiDoGet(std::string& result, const std::string& path) const
{
  Check();
  return CopyHostBuffer(context_, result, [&](KelvanePluginMemoryBuffer* buffer) {
    return KelvanePluginRestApiGet(context_, buffer, path.c_str());
  });
}


bool KelvaneContext::RestApiDoGet(Json::Value& result, const std::string& path) const
{
  std::string json;
  RestApiDoGet(json, path);

  Json::Reader reader;
  return reader.parse(json, result, false);
}


bool KelvaneContext::GetDicomForInstance(std::string& result, const std::string& kelvaneID) const
{
  Check();
  return CopyHostBuffer(context_, result, [&](KelvanePluginMemoryBuffer* buffer) {
    return KelvanePluginGetDicomForInstance(context_, buffer, kelvaneID.c_str());
  });
}


void KelvaneContext::AnswerBuffer(KelvanePluginRestOutput* output,
                                  const std::string& answer,
                                  const std::string& mimeType) const
{
  if (answer.size() > UINT32_MAX)
  {
    throw std::length_error("The answer is too large for the host");
  }
  KelvanePluginAnswerBuffer(context_, output, answer.empty() ? nullptr : answer.data(),
                            static_cast<uint32_t>(answer.size()), mimeType.c_str());
}


void ReportUnexpectedError(const std::string& message) noexcept
{
  try
  {
    KelvaneContext::GetInstance().LogError(message);
  }
  catch (...)
  {
    std::fprintf(stderr, "wado-sample: %s\n", message.c_str());
  }
}
