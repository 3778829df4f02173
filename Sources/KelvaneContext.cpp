/*
 * Wraps the host's C interface for the rest of the plugin: one process-wide object keeps the
 * host's context pointer between Initialize and Finalize, and its methods hand C++ strings over as
 * C ones. Blocks that the host allocates pass through one helper, which gives them back however
 * the reading ends. Log text is escaped on its way out by a single routine that feeds either a
 * growing string or a fixed buffer. The fixed buffer serves the error report of last resort, which
 * has to work without a context or free memory.
 */
#include "KelvaneContext.h"

#include <json/reader.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace
{
  // Query values reach the log; a control character must not split a line
  // or forge one, so those bytes are written as escapes, and the backslash
  // too, so that an escape and the same text typed in read differently.
  template <typename Put>
  void Escape(const char* begin, const char* end, Put put)
  {
    static const char hex[] = "0123456789abcdef";
    for (const char* c = begin; c != end; ++c)
    {
      // Where char is signed, bytes from 0x80 up would compare as negative; the unsigned copy lets
      // UTF-8 text through unchanged and keeps the table indexes below in range.
      const unsigned char byte = static_cast<unsigned char>(*c);
      switch (*c)
      {
        case '\\': put("\\\\", 2); continue;
        case '\n': put("\\n", 2); continue;
        case '\r': put("\\r", 2); continue;
        case '\t': put("\\t", 2); continue;
        default: break;
      }
      if (byte >= 0x20 && byte != 0x7f)
      {
        put(c, 1);
      }
      else
      {
        // Byte 0x1b picks hex[1] and hex[11], giving the four characters \x1b. The array has no
        // terminator, so the length goes with it.
        const char escape[4] = { '\\', 'x', hex[byte >> 4], hex[byte & 0x0f] };
        put(escape, 4);
      }
    }
  }

  std::string EscapeControlCharacters(const std::string& s)
  {
    std::string escaped;
    escaped.reserve(s.size());
    Escape(s.data(), s.data() + s.size(), [&](const char* text, size_t length) { escaped.append(text, length); });
    return escaped;
  }

  // Fills a fixed buffer, cutting what does not fit: used where no
  // allocation may fail.
  class FixedLine
  {
  public:
    void Append(const char* text)
    {
      Escape(text, text + std::strlen(text), [this](const char* part, size_t length) {
        // One byte stays reserved for the terminator. With length_ at 1021 there is room for 2, so
        // a four-byte escape is dropped whole, not split, and cut_ then drops every later piece,
        // so that a shorter one cannot follow a gap.
        if (cut_ || length > sizeof(text_) - 1 - length_)
        {
          cut_ = true;
          return;
        }
        std::memcpy(text_ + length_, part, length);
        length_ += length;
      });
      text_[length_] = '\0';
    }

    const char* Text() const
    {
      return text_;
    }

  private:
    char text_[1024] = {};
    size_t length_ = 0;
    bool cut_ = false;
  };

  // Hands the fetched block to `use`, and back to the host whatever `use` does.
  template <typename Fetch, typename Use>
  bool UseHostBuffer(KelvanePluginContext* context, Fetch fetch, Use use)
  {
    KelvanePluginMemoryBuffer buffer;
    if (fetch(&buffer) != 0)
    {
      return false;
    }

    // Declared only after a successful fetch, so a failed one hands nothing back.
    struct Release
    {
      KelvanePluginContext* context;
      KelvanePluginMemoryBuffer* buffer;
      ~Release() { KelvanePluginFreeMemoryBuffer(context, buffer); }
    } release{context, &buffer};

    if (buffer.size == 0)
    {
      use(nullptr, 0);
    }
    else
    {
      use(static_cast<const char*>(buffer.data), static_cast<size_t>(buffer.size));
    }
    return true;
  }

  template <typename Fetch>
  bool CopyHostBuffer(KelvanePluginContext* context, std::string& result, Fetch fetch)
  {
    // Hand the block back even if the copy runs out of memory.
    return UseHostBuffer(context, fetch, [&](const char* data, size_t size) {
      // An empty block arrives as a null pointer, which must not reach assign. When the fetch
      // fails this code does not run, and result keeps its old content.
      if (size == 0)
      {
        result.clear();
      }
      else
      {
        result.assign(data, size);
      }
    });
  }
}


KelvaneContext::KelvaneContext() :
  context_(nullptr)
{
}


// Turns a call made before Initialize or after Finalize into an exception, before a null context
// reaches the host.
void KelvaneContext::Check() const
{
  if (context_ == nullptr)
  {
    throw std::runtime_error("The Kelvane plugin context is not initialized");
  }
}


KelvaneContext& KelvaneContext::GetInstance() noexcept
{
  // Built on the first call; the language makes that initialization safe across threads.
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


void KelvaneContext::Initialize(KelvanePluginContext* context) noexcept
{
  context_ = context;
}


void KelvaneContext::Finalize() noexcept
{
  context_ = nullptr;
}


void KelvaneContext::ExtractGetArguments(Arguments& arguments, const KelvanePluginHttpRequest& request) const
{
  Check();
  arguments.clear();
  for (uint32_t i = 0; i < request.getCount; i++)
  {
    // A repeated key keeps its last value: a=1 followed by a=2 leaves a as 2.
    arguments[request.getKeys[i]] = request.getValues[i];
  }
}


void KelvaneContext::LogError(const std::string& s) const
{
  Check();
  // The escaped temporary lives until the end of the full expression, so its pointer holds for the
  // whole call.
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
  // The outcome can be ignored: a failed fetch leaves json empty, which the parser refuses, so the
  // answer is still false. A missing context raises here, outside the try block.
  RestApiDoGet(json, path);

  // The reader raises, rather than failing, on nesting beyond its limit.
  try
  {
    Json::Reader reader;
    return reader.parse(json, result, false);
  }
  catch (const Json::Exception&)
  {
    return false;
  }
}


bool KelvaneContext::GetDicomForInstance(std::string& result, const std::string& kelvaneID) const
{
  Check();
  return CopyHostBuffer(context_, result, [&](KelvanePluginMemoryBuffer* buffer) {
    return KelvanePluginGetDicomForInstance(context_, buffer, kelvaneID.c_str());
  });
}


bool KelvaneContext::UseDicomForInstance(const std::string& kelvaneID,
                                         const std::function<void(const char* data, size_t size)>& use) const
{
  Check();
  // An empty file still calls `use`, with a null pointer and size 0, and counts as success.
  return UseHostBuffer(
    context_,
    [&](KelvanePluginMemoryBuffer* buffer) {
      return KelvanePluginGetDicomForInstance(context_, buffer, kelvaneID.c_str());
    },
    use);
}


void KelvaneContext::AnswerBuffer(KelvanePluginRestOutput* output,
                                  const std::string& answer,
                                  const std::string& mimeType) const
{
  // The host takes a 32-bit size; without this check an answer of 4294967297 bytes would be
  // announced as 1 byte.
  if (answer.size() > UINT32_MAX)
  {
    throw std::length_error("The answer is too large for the host");
  }
  KelvanePluginAnswerBuffer(context_, output, answer.empty() ? nullptr : answer.data(),
                            static_cast<uint32_t>(answer.size()), mimeType.c_str());
}


void ReportUnexpectedError(const char* what, const char* detail) noexcept
{
  FixedLine line;
  // The two texts are joined with nothing between them, so `what` has to bring its own separator.
  line.Append(what);
  line.Append(detail);
  // Reads the field directly, as LogError would raise without a context and allocate a string.
  KelvanePluginContext* context = KelvaneContext::GetInstance().context_;
  if (context != nullptr)
  {
    KelvanePluginLogError(context, line.Text());
  }
  else
  {
    std::fprintf(stderr, "wado-sample: %s\n", line.Text());
  }
}
