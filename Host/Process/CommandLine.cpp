// The host's command line: its options, their defaults and the help text.
#include "Process/CommandLine.h"

#include "Plugin/AnswerMemory.h"
#include "Store/PreviewMemory.h"

#include <algorithm>
#include <charconv>
#include <thread>

namespace
{
  const unsigned maximumThreads = 1024;

  bool ParseNumber(const std::string& text, unsigned long minimum, unsigned long maximum,
                   unsigned long& value)
  {
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return !text.empty() && result.ec == std::errc() && result.ptr == end && value >= minimum &&
           value <= maximum;
  }

  // A byte count, with K, M or G for KiB, MiB or GiB; at least 1 MiB.
  bool ParseMemory(const std::string& text, uint64_t& bytes)
  {
    static const char suffixes[] = "KMG";
    std::string digits = text;
    unsigned shift = 0;
    if (!digits.empty())
    {
      for (unsigned i = 0; i < 3; i++)
      {
        if (digits.back() == suffixes[i])
        {
          shift = 10 * (i + 1);
          digits.pop_back();
          break;
        }
      }
    }
    unsigned long long value = 0;
    const char* end = digits.data() + digits.size();
    const auto result = std::from_chars(digits.data(), end, value);
    if (digits.empty() || result.ec != std::errc() || result.ptr != end ||
        value > (UINT64_MAX >> shift))
    {
      return false;
    }
    bytes = static_cast<uint64_t>(value) << shift;
    return bytes >= (1u << 20);
  }

  // What a browser sends as Origin: "*" here, or scheme://host[:port] with
  // no path, so that a trailing slash cannot silently never match.
  bool IsOrigin(const std::string& text)
  {
    if (text == "*")
    {
      return true;
    }
    const size_t separator = text.find("://");
    if (separator == std::string::npos || separator == 0 || separator + 3 >= text.size())
    {
      return false;
    }
    for (size_t i = 0; i < text.size(); i++)
    {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (c <= ' ' || c >= 0x7f || (i >= separator + 3 && (c == '/' || c == '?' || c == '#')))
      {
        return false;
      }
    }
    return true;
  }
}

unsigned GetDefaultThreadCount()
{
  return std::max(4u, std::thread::hardware_concurrency());
}

std::string GetUsage()
{
  return "Usage: kelvane-host --store DIR --plugin PATH [--plugin PATH ...] [--port N]\n"
         "                    [--bind ADDR] [--threads N] [--header-timeout S]\n"
         "                    [--idle-timeout S]\n"
         "                    [--allow-origin ORIGIN ...] [--answer-memory BYTES] [--help]\n"
         "\n"
         "Serves a folder of DICOM files over HTTP, with plugins loaded into it.\n"
         "\n"
         "Options:\n"
         "  --store DIR     folder of DICOM files, read recursively at start\n"
         "                  (required, no default)\n"
         "  --plugin PATH   plugin library to load; repeat it for several\n"
         "                  (at least one, no default)\n"
         "  --port N        TCP port to listen on, 0 for any free one (default: 8042)\n"
         "  --bind ADDR     address to listen on (default: 127.0.0.1)\n"
         "  --threads N     worker threads for plugin callbacks and previews, and as\n"
         "                  many again for the other store reads, 1 to " +
         std::to_string(maximumThreads) +
         "\n"
         "                  (default: the hardware concurrency, at least 4; here " +
         std::to_string(GetDefaultThreadCount()) +
         ")\n"
         "  --header-timeout S\n"
         "                  seconds a request's headers may take from its first\n"
         "                  byte, 1 to 3600 (default: 30)\n"
         "  --idle-timeout S\n"
         "                  seconds a connection may stay silent, waiting for a\n"
         "                  request or taking none of its answer, 1 to 3600\n"
         "                  (default: 10)\n"
         "  --allow-origin ORIGIN\n"
         "                  let pages from ORIGIN (scheme://host[:port], or * for\n"
         "                  any) read the answers; repeat it for several\n"
         "                  (default: none, only pages served by the host itself)\n"
         "  --answer-memory BYTES\n"
         "                  what plugin answers being sent may hold together, in\n"
         "                  bytes or with K, M or G (at least 1M); a request whose\n"
         "                  answer would pass it gets 503 with Retry-After\n"
         "                  (default: a quarter of the machine's memory; here " +
         std::to_string(GetDefaultAnswerMemory() >> 20) +
         "M)\n"
         "  --preview-memory BYTES\n"
         "                  what previews being rendered may take together, judged\n"
         "                  from their headers (at least 1M); a preview that would\n"
         "                  pass it alone is refused, the others wait their turn\n"
         "                  (default: a quarter of the machine's memory, at most\n"
         "                  1G; here " +
         std::to_string(GetDefaultPreviewMemory() >> 20) +
         "M)\n"
         "  --help          show this help and exit (default: off)\n"
         "\n"
         "Once listening, prints one line \"Listening on http://ADDR:PORT\" to stdout;\n"
         "that address in a browser shows the store, with a WADO thumbnail per image.\n"
         "SIGINT or SIGTERM stops it after the running requests.\n";
}

bool ParseCommandLine(int argc, const char* const* argv, HostOptions& options, std::string& error)
{
  options = HostOptions();
  options.threads = GetDefaultThreadCount();
  options.answerMemory = GetDefaultAnswerMemory();
  options.previewMemory = GetDefaultPreviewMemory();

  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + std::max(argc, 0));
  if (std::find(arguments.begin(), arguments.end(), "--help") != arguments.end())
  {
    options.help = true;
    return true;
  }

  bool storeSeen = false;
  bool portSeen = false;
  bool bindSeen = false;
  bool threadsSeen = false;
  bool answerMemorySeen = false;
  bool previewMemorySeen = false;
  bool headerTimeoutSeen = false;
  bool idleTimeoutSeen = false;
  for (size_t i = 0; i < arguments.size(); i++)
  {
    std::string option = arguments[i];
    std::string value;
    bool hasValue = false;
    const size_t equals = option.find('=');
    if (option.compare(0, 2, "--") == 0 && equals != std::string::npos)
    {
      value = option.substr(equals + 1);
      option = option.substr(0, equals);
      hasValue = true;
    }

    if (option != "--store" && option != "--plugin" && option != "--port" && option != "--bind" &&
        option != "--threads" && option != "--allow-origin" && option != "--answer-memory" &&
        option != "--preview-memory" && option != "--header-timeout" && option != "--idle-timeout")
    {
      error = "Unknown argument \"" + arguments[i] + "\" (see --help)";
      return false;
    }
    if (!hasValue)
    {
      if (i + 1 >= arguments.size())
      {
        error = "The option " + option + " needs a value (see --help)";
        return false;
      }
      value = arguments[++i];
    }

    auto once = [&](bool& seen)
    {
      if (seen)
      {
        error = "The option " + option + " is given twice";
        return false;
      }
      seen = true;
      return true;
    };

    unsigned long number = 0;
    if (option == "--store")
    {
      if (!once(storeSeen))
      {
        return false;
      }
      if (value.empty())
      {
        error = "The option --store needs a directory";
        return false;
      }
      options.store = value;
    }
    else if (option == "--plugin")
    {
      if (value.empty())
      {
        error = "The option --plugin needs a library path";
        return false;
      }
      options.plugins.push_back(value);
    }
    else if (option == "--port")
    {
      if (!once(portSeen))
      {
        return false;
      }
      if (!ParseNumber(value, 0, 65535, number))
      {
        error = "The port must be a number from 0 to 65535, not \"" + value + "\"";
        return false;
      }
      options.port = static_cast<int>(number);
    }
    else if (option == "--bind")
    {
      if (!once(bindSeen))
      {
        return false;
      }
      if (value.empty())
      {
        error = "The option --bind needs an address";
        return false;
      }
      options.bindAddress = value;
    }
    else if (option == "--answer-memory")
    {
      if (!once(answerMemorySeen))
      {
        return false;
      }
      if (!ParseMemory(value, options.answerMemory))
      {
        error = "The answer memory must be a byte count of at least 1M (K, M, G allowed), not \"" +
                value + "\"";
        return false;
      }
    }
    else if (option == "--preview-memory")
    {
      if (!once(previewMemorySeen))
      {
        return false;
      }
      if (!ParseMemory(value, options.previewMemory))
      {
        error = "The preview memory must be a byte count of at least 1M (K, M, G allowed), not \"" +
                value + "\"";
        return false;
      }
    }
    else if (option == "--allow-origin")
    {
      if (!IsOrigin(value))
      {
        error = "The origin must be * or scheme://host[:port] without a path, not \"" + value + "\"";
        return false;
      }
      options.allowedOrigins.push_back(value);
    }
    else if (option == "--header-timeout")
    {
      if (!once(headerTimeoutSeen))
      {
        return false;
      }
      if (!ParseNumber(value, 1, 3600, number))
      {
        error = "The header timeout must be a number of seconds from 1 to 3600, not \"" + value + "\"";
        return false;
      }
      options.headerTimeout = static_cast<unsigned>(number);
    }
    else if (option == "--idle-timeout")
    {
      if (!once(idleTimeoutSeen))
      {
        return false;
      }
      if (!ParseNumber(value, 1, 3600, number))
      {
        error = "The idle timeout must be a number of seconds from 1 to 3600, not \"" + value + "\"";
        return false;
      }
      options.idleTimeout = static_cast<unsigned>(number);
    }
    else
    {
      if (!once(threadsSeen))
      {
        return false;
      }
      if (!ParseNumber(value, 1, maximumThreads, number))
      {
        error = "The thread count must be a number from 1 to " + std::to_string(maximumThreads) +
                ", not \"" + value + "\"";
        return false;
      }
      options.threads = static_cast<unsigned>(number);
    }
  }

  if (options.store.empty())
  {
    error = "The option --store is required (see --help)";
    return false;
  }
  if (options.plugins.empty())
  {
    error = "At least one --plugin is required (see --help)";
    return false;
  }
  return true;
}
