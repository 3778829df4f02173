// The host's command line: one table of its options, which both the parser
// (getopt_long) and the help text read.
#include "Process/CommandLine.h"

#include "Plugin/AnswerMemory.h"
#include "Store/PreviewMemory.h"

#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <thread>

namespace
{
  const unsigned maximumThreads = 1024;

  // True only when the whole text is a decimal number within the bounds, both included. from_chars
  // takes no leading space or sign, and "80x" fails because reading stops before the end. It may
  // still have set value to 80 by then, so callers use value only on true.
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
    // back() must not be called on an empty string; an empty text goes on to be refused below.
    if (!digits.empty())
    {
      for (unsigned i = 0; i < 3; i++)
      {
        if (digits.back() == suffixes[i])
        {
          // K gives 10, M 20 and G 30, the powers of two to multiply by.
          shift = 10 * (i + 1);
          digits.pop_back();
          // One suffix at most: "1MK" keeps its M and is refused as no number. Without the break,
          // a lone "K" would leave an empty string for the next back().
          break;
        }
      }
    }
    unsigned long long value = 0;
    const char* end = digits.data() + digits.size();
    const auto result = std::from_chars(digits.data(), end, value);
    // The last test keeps the shift from losing high bits: with G, the largest value let through
    // is 17179869183, which is UINT64_MAX >> 30.
    if (digits.empty() || result.ec != std::errc() || result.ptr != end ||
        value > (UINT64_MAX >> shift))
    {
      return false;
    }
    bytes = static_cast<uint64_t>(value) << shift;
    // bytes is already set when a count is too small: "1023K" stores 1047552 and returns false,
    // while "1024K" is exactly 1 MiB and passes.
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

  // Runs once all the words are read, as the options may come in any order. An empty store means
  // that --store was not given, since its rule refuses an empty value.
  bool CheckRequired(const HostOptions& options, std::string& error)
  {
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

  // One option: its name without "--", the value it takes, whether it may
  // be given again, its help (lines after the first indented in the text),
  // and what its value does to the options, false with the error.
  struct OptionRule
  {
    // Handed to getopt_long as a bare pointer, so it must outlive the parsing; the table uses
    // string literals.
    const char* name;
    const char* valueName;  // null for an option without a value
    bool repeatable;
    std::string help;
    // A plain function pointer, so the lambdas in the table may capture nothing. Null marks an
    // option that the parsing loop never applies.
    bool (*apply)(const std::string& value, HostOptions& options, std::string& error);
  };

  // Built anew at each call, because some help texts hold values worked out on this machine. The
  // order of the rules is their order in the help, and a rule's index gives its code in the
  // parser.
  std::vector<OptionRule> GetOptionRules()
  {
    return {
      {"store", "DIR", false,
       "folder of DICOM files, read recursively at start\n"
       "(required, no default)",
       [](const std::string& value, HostOptions& options, std::string& error)
       {
         // "--store=" and an empty quoted word both reach this point as an empty value.
         if (value.empty())
         {
           error = "The option --store needs a directory";
           return false;
         }
         options.store = value;
         return true;
       }},
      {"plugin", "PATH", true,
       "plugin library to load; repeat it for several\n"
       "(at least one, no default)",
       [](const std::string& value, HostOptions& options, std::string& error)
       {
         if (value.empty())
         {
           error = "The option --plugin needs a library path";
           return false;
         }
         // Appended, so the plugins keep the order of the command line.
         options.plugins.push_back(value);
         return true;
       }},
      {"port", "N", false, "TCP port to listen on, 0 for any free one (default: 8042)",
       [](const std::string& value, HostOptions& options, std::string& error)
       {
         unsigned long number = 0;
         if (!ParseNumber(value, 0, 65535, number))
         {
           error = "The port must be a number from 0 to 65535, not \"" + value + "\"";
           return false;
         }
         // The range check above makes the narrowing cast lossless.
         options.port = static_cast<int>(number);
         return true;
       }},
      {"bind", "ADDR", false, "address to listen on (default: 127.0.0.1)",
       [](const std::string& value, HostOptions& options, std::string& error)
       {
         if (value.empty())
         {
           error = "The option --bind needs an address";
           return false;
         }
         options.bindAddress = value;
         return true;
       }},
      {"threads", "N", false,
       "worker threads for plugin callbacks and previews, and as\n"
       "many again for the other store reads, 1 to " + std::to_string(maximumThreads) + "\n"
       "(default: the hardware concurrency, at least 4; here " +
         std::to_string(GetDefaultThreadCount()) + ")",
       [](const std::string& value, HostOptions& options, std::string& error)
       {
         unsigned long number = 0;
         if (!ParseNumber(value, 1, maximumThreads, number))
         {
           error = "The thread count must be a number from 1 to " + std::to_string(maximumThreads) +
                   ", not \"" + value + "\"";
           return false;
         }
         options.threads = static_cast<unsigned>(number);
         return true;
       }},
      {"header-timeout", "S", false,
       "seconds a request's headers may take from its first\n"
       "byte, 1 to 3600 (default: 30)",
       [](const std::string& value, HostOptions& options, std::string& error)
       {
         unsigned long number = 0;
         if (!ParseNumber(value, 1, 3600, number))
         {
           error = "The header timeout must be a number of seconds from 1 to 3600, not \"" + value + "\"";
           return false;
         }
         options.headerTimeout = static_cast<unsigned>(number);
         return true;
       }},
      {"idle-timeout", "S", false,
       "seconds a connection may stay silent, waiting for a\n"
       "request or taking none of its answer, 1 to 3600\n"
       "(default: 10)",
       [](const std::string& value, HostOptions& options, std::string& error)
       {
         unsigned long number = 0;
         if (!ParseNumber(value, 1, 3600, number))
         {
           error = "The idle timeout must be a number of seconds from 1 to 3600, not \"" + value + "\"";
           return false;
         }
         options.idleTimeout = static_cast<unsigned>(number);
         return true;
       }},
      {"allow-origin", "ORIGIN", true,
       "let pages from ORIGIN (scheme://host[:port], or * for\n"
       "any) read the answers; repeat it for several\n"
       "(default: none, only pages served by the host itself)",
       [](const std::string& value, HostOptions& options, std::string& error)
       {
         if (!IsOrigin(value))
         {
           error = "The origin must be * or scheme://host[:port] without a path, not \"" + value + "\"";
           return false;
         }
         options.allowedOrigins.push_back(value);
         return true;
       }},
      {"answer-memory", "BYTES", false,
       "what plugin answers being sent may hold together, in\n"
       "bytes or with K, M or G (at least 1M); a request whose\n"
       "answer would pass it gets 503 with Retry-After\n"
       "(default: a quarter of the machine's memory; here " +
         std::to_string(GetDefaultAnswerMemory() >> 20) + "M)",
       [](const std::string& value, HostOptions& options, std::string& error)
       {
         // Writes straight into the options, so a refused value may already have replaced the
         // default; the parsing ends with the error then.
         if (!ParseMemory(value, options.answerMemory))
         {
           error = "The answer memory must be a byte count of at least 1M (K, M, G allowed), not \"" +
                   value + "\"";
           return false;
         }
         return true;
       }},
      {"preview-memory", "BYTES", false,
       "what previews being rendered may take together, judged\n"
       "from their headers (at least 1M); a preview that would\n"
       "pass it alone is refused, the others wait their turn\n"
       "(default: a quarter of the machine's memory, at most\n"
       "1G; here " + std::to_string(GetDefaultPreviewMemory() >> 20) + "M)",
       [](const std::string& value, HostOptions& options, std::string& error)
       {
         if (!ParseMemory(value, options.previewMemory))
         {
           error = "The preview memory must be a byte count of at least 1M (K, M, G allowed), not \"" +
                   value + "\"";
           return false;
         }
         return true;
       }},
      {"help", nullptr, true, "show this help and exit (default: off)", nullptr},
    };
  }

  // An option's lines in the help: its name and value, then its help, on the
  // same line when the name is short enough.
  std::string DescribeOption(const OptionRule& rule)
  {
    const size_t helpColumn = 18;
    std::string label = std::string("  --") + rule.name;
    if (rule.valueName != nullptr)
    {
      label += std::string(" ") + rule.valueName;
    }
    // At least two spaces must part label and help. "  --plugin PATH" is 15 long and gets 3 spaces
    // up to column 18; "  --header-timeout S" is 20 long, so its help starts on the next line.
    std::string text = label.size() + 2 <= helpColumn ? label + std::string(helpColumn - label.size(), ' ')
                                                      : label + "\n" + std::string(helpColumn, ' ');
    for (const char c : rule.help)
    {
      text += c;
      if (c == '\n')
      {
        text += std::string(helpColumn, ' ');
      }
    }
    return text + "\n";
  }
}

unsigned GetDefaultThreadCount()
{
  // hardware_concurrency may return 0 when the count is not known; that gives 4, as 2 would, while
  // 16 stays 16.
  return std::max(4u, std::thread::hardware_concurrency());
}

std::string GetUsage()
{
  std::string usage = "Usage: kelvane-host --store DIR --plugin PATH [--plugin PATH ...] [--port N]\n"
                      "                    [--bind ADDR] [--threads N] [--header-timeout S]\n"
                      "                    [--idle-timeout S]\n"
                      "                    [--allow-origin ORIGIN ...] [--answer-memory BYTES] [--help]\n"
                      "\n"
                      "Serves a folder of DICOM files over HTTP, with plugins loaded into it.\n"
                      "\n"
                      "Options:\n";
  // A rule added to the table appears here without further change.
  for (const OptionRule& rule : GetOptionRules())
  {
    usage += DescribeOption(rule);
  }
  return usage +
         "\n"
         "Once listening, prints one line \"Listening on http://ADDR:PORT\" to stdout;\n"
         "that address in a browser shows the store, with a WADO thumbnail per image.\n"
         "SIGINT or SIGTERM stops it after the running requests.\n";
}

bool ParseCommandLine(int argc, const char* const* argv, HostOptions& options, std::string& error)
{
  // Whatever the caller had in options is dropped. The defaults that depend on the machine are set
  // before any word is read, so that a given option replaces them.
  options = HostOptions();
  options.threads = GetDefaultThreadCount();
  options.answerMemory = GetDefaultAnswerMemory();
  options.previewMemory = GetDefaultPreviewMemory();

  // Leaves out the program's name, and copes with an argc of 0, where there is no name to leave
  // out.
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + std::max(argc, 0));
  // Looked for before the parsing, so it wins over every mistake elsewhere and even where it
  // stands as a value, as in "--store --help". The result is true with the required options
  // perhaps unset: callers must look at help first.
  if (std::find(arguments.begin(), arguments.end(), "--help") != arguments.end())
  {
    options.help = true;
    return true;
  }

  // The parser tells an option by its code: past every character, so that
  // none is taken for '?' or ':'.
  const int firstCode = 256;
  const std::vector<OptionRule> rules = GetOptionRules();
  std::vector<option> longOptions;
  for (size_t i = 0; i < rules.size(); i++)
  {
    // With a null flag, getopt_long returns the last member, the code: 256 for store, 257 for
    // plugin, 258 for port.
    longOptions.push_back({rules[i].name, rules[i].valueName != nullptr ? required_argument : no_argument,
                           nullptr, firstCode + static_cast<int>(i)});
  }
  // getopt_long finds the end of the table by this entry of zeros.
  longOptions.push_back({nullptr, 0, nullptr, 0});
  // Indexed like rules; only options that may not be repeated are marked in it.
  std::vector<bool> seen(rules.size(), false);

  std::vector<char*> words;
  for (int i = 0; i < argc; i++)
  {
    words.push_back(const_cast<char*>(argv[i]));  // read, never changed, with "+"
  }
  // Ends the words with a null pointer, as argv itself ends.
  words.push_back(nullptr);
  // "+": stop at the first word that is no option, so each call reads the
  // word at optind; ":" tells a missing value from an unknown option. The
  // parser's own messages are off: the host gives its own.
  opterr = 0;
  optind = 0;  // starts the parser afresh
  for (;;)
  {
    // Must be read before the call, which moves optind on. At the first call optind is still 0,
    // but reading begins at word 1, after the program's name.
    const int at = optind == 0 ? 1 : optind;
    const int found = getopt_long(argc, words.data(), "+:", longOptions.data(), nullptr);
    const std::string word = at < argc ? argv[at] : std::string();
    if (found == -1)
    {
      if (at < argc)  // a word that is no option, "--" among them
      {
        error = "Unknown argument \"" + word + "\" (see --help)";
        return false;
      }
      return CheckRequired(options, error);
    }
    // For a missing value getopt_long returns ':' and leaves the option's code in optopt;
    // otherwise the code is the result itself.
    const int code = found == ':' ? optopt : found;
    const bool known = code >= firstCode && static_cast<size_t>(code - firstCode) < rules.size();
    // Null when no rule fits, so the test below must ask for !known before it reads rule->apply.
    const OptionRule* rule = known ? &rules[static_cast<size_t>(code - firstCode)] : nullptr;
    // Compared with the word as typed: for "--por 80" the parser finds port, but "--por" is not
    // "--port" and is refused. "--port=80" passes, as its first 7 characters are "--port=".
    const std::string option = known ? std::string("--") + rule->name : std::string();
    // getopt_long takes a prefix of a name for the option; the host only
    // the whole name.
    if (found == '?' || !known || rule->apply == nullptr ||
        (word != option && word.compare(0, option.size() + 1, option + "=") != 0))
    {
      error = "Unknown argument \"" + word + "\" (see --help)";
      return false;
    }
    // Comes after the test of the name, so a shortened name at the end of the line is reported as
    // unknown and not as lacking its value.
    if (found == ':')
    {
      error = "The option " + option + " needs a value (see --help)";
      return false;
    }
    if (!rule->repeatable)
    {
      // A second use is refused even with the same value, as in "--port 80 --port 80", rather than
      // letting the last one win.
      if (seen[static_cast<size_t>(code - firstCode)])
      {
        error = "The option " + option + " is given twice";
        return false;
      }
      seen[static_cast<size_t>(code - firstCode)] = true;
    }
    // The value may be any word, even one that looks like an option: in "--port --store" the
    // port's rule gets "--store" and refuses it. A null optarg becomes "", since no std::string
    // can be made from null.
    if (!rule->apply(optarg != nullptr ? optarg : "", options, error))
    {
      return false;
    }
  }
}
