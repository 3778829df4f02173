// The request handler against the fake host. The input scripts the query and
// everything the host answers: REST documents, failures, DICOM and preview
// bytes. Every input must end in a clean answer or a clean refusal.
#include "FakeHost.h"
#include "FuzzCheck.h"
#include "FuzzInput.h"
#include "Images.h"

#include "Resources/KelvaneCPlugin.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace
{
  // Null: a key read from the input. The rendering parameters come after it,
  // so that older inputs keep their meaning.
  const char* const argumentNames[] = { "requestType", "studyUID", "seriesUID", "objectUID", "contentType", nullptr,
                                        "frameNumber", "rows", "columns", "region", "windowCenter", "windowWidth",
                                        "imageQuality", "annotation" };
  // The count takes in the null slot, which makes fourteen, so the remainder in ReadQuery can pick
  // each fixed name as well as the free key.
  const unsigned argumentNameCount = sizeof(argumentNames) / sizeof(argumentNames[0]);

  // Each round eats its bytes in a fixed order: kind, id, outcome, body. That order is the input
  // format, so moving a read changes what stored inputs mean.
  void ScriptHost(FakeHost& host, FuzzInput& input)
  {
    const unsigned count = input.Byte() % 24;
    for (unsigned i = 0; i < count && !input.AtEnd(); i++)
    {
      const unsigned kind = input.Byte() % 6;
      // The study list has no id, so kind 0 reads no text for one.
      const std::string id = kind == 0 ? std::string() : input.Text();
      const uint8_t outcome = input.Byte();
      // Bit 0 chooses failure and bit 1 its code: outcome 2 succeeds, 1 fails with 1, and 3 fails
      // with -1.
      const int32_t failure = (outcome & 1) == 0 ? 0 : ((outcome & 2) != 0 ? -1 : 1);
      // A failing entry carries no body, and its next bytes already belong to the following entry.
      const std::string body = failure == 0 ? input.Text() : std::string();

      std::string uri;
      // Kind 5 leaves the URI empty, because DICOM files are scripted by id and not by path.
      switch (kind)
      {
        case 0: uri = "/studies"; break;
        case 1: uri = "/studies/" + id; break;
        case 2: uri = "/series/" + id; break;
        case 3: uri = "/instances/" + id; break;
        case 4: uri = "/instances/" + id + "/preview"; break;
        default: break;
      }
      if (kind == 5)
      {
        failure == 0 ? host.SetDicom(id, body) : host.FailDicom(id, failure);
      }
      else
      {
        failure == 0 ? host.SetRest(uri, body) : host.FailRest(uri, failure);
      }
    }
  }

  // Keys and values grow in step, so one index serves both. Up to seven pairs are read, and the
  // same key may come up again.
  void ReadQuery(std::vector<std::string>& keys, std::vector<std::string>& values, FuzzInput& input)
  {
    const unsigned count = input.Byte() % 8;
    for (unsigned i = 0; i < count; i++)
    {
      // Byte 19 gives 19 % 14 = 5, the null slot, so the key's own text is read before the
      // value's.
      const unsigned name = input.Byte() % argumentNameCount;
      // The host hands C strings: a value ends at its first NUL.
      keys.push_back(argumentNames[name] != nullptr ? std::string(argumentNames[name]) : input.Text().c_str());
      values.push_back(input.Text().c_str());
    }
  }

  bool StartsWith(const std::string& text, const std::string& prefix)
  {
    // compare clamps the length to the text, so a text shorter than the prefix is unequal and does
    // not throw.
    return text.compare(0, prefix.size(), prefix) == 0;
  }

  bool WorkingDirectoryEmpty()
  {
    std::error_code code;
    return std::filesystem::directory_iterator(".", code) == std::filesystem::directory_iterator();
  }
}


// libFuzzer calls this once, before the first input, so all inputs of a process share the one
// directory.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  // Scratch files go to the working directory: a private empty one shows
  // any that is left behind.
  std::string pattern = (std::filesystem::temp_directory_path() / "wado-fuzz-XXXXXX").string();
  // mkdtemp writes the real name over the X's, so it needs the string's own buffer, and chdir must
  // come after it.
  FuzzCheck(::mkdtemp(&pattern[0]) != nullptr && ::chdir(pattern.c_str()) == 0,
            "cannot enter a private working directory");
  // atexit takes a plain function, which can capture nothing, so the path is static. Being
  // constructed before the handler is registered, it is still alive when the handler runs.
  static const std::string directory = pattern;
  std::atexit([] { std::error_code code; std::filesystem::remove_all(directory, code); });
  return 0;
}


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  FuzzInput input(data, size);
  std::vector<std::string> keys, values;
  // The query takes the first bytes and the host script what remains; swapping the two would
  // change every stored input.
  ReadQuery(keys, values, input);

  FakeHost host;
  ScriptHost(host, input);

  // These pointers look into the strings of keys and values, so neither vector may change from
  // here until the callback has returned.
  std::vector<const char*> keyPointers, valuePointers;
  for (size_t i = 0; i < keys.size(); i++)
  {
    keyPointers.push_back(keys[i].c_str());
    valuePointers.push_back(values[i].c_str());
  }
  KelvanePluginHttpRequest request{};
  request.method = KelvanePluginHttpMethod_Get;
  request.getCount = static_cast<uint32_t>(keys.size());
  request.getKeys = keyPointers.empty() ? nullptr : keyPointers.data();
  request.getValues = valuePointers.empty() ? nullptr : valuePointers.data();

  FuzzCheck(KelvanePluginInitialize(host.Context()) == 0, "initialisation failed");
  // The list is held by value, so the callback is still at hand after ClearCalls.
  const std::vector<ServiceCall> registrations = host.CallsWithCode(_KelvanePluginService_RegisterRestCallback);
  FuzzCheck(registrations.size() == 1 && registrations[0].callback != nullptr, "no route registered");
  host.ClearCalls();

  // A made-up handle: the test only compares it, to see that answers come back on the one it
  // passed.
  KelvanePluginRestOutput* output = reinterpret_cast<KelvanePluginRestOutput*>(0x5010);
  int32_t result = 0;
  try
  {
    result = registrations[0].callback(output, "/wado", &request);
  }
  catch (...)
  {
    FuzzCheck(false, "an exception reached the host");
  }

  const std::vector<Answer> answers = host.Answers();
  FuzzCheck(result == 0 || result == -1, "result " + std::to_string(result));
  // Each check reads as "if this result, then that": 0 demands exactly one answer, and -1 demands
  // none.
  FuzzCheck(result != 0 || answers.size() == 1, "result 0 with " + std::to_string(answers.size()) + " answers");
  FuzzCheck(result != -1 || answers.empty(), "result -1 with an answer");
  // The host keeps a repeated key's last value.
  std::string contentType;
  // Tells a missing contentType from an empty one. Missing allows only image/jpg, while an empty
  // value contains no type, so any answer to it fails.
  bool named = false;
  for (size_t i = 0; i < keys.size(); i++)
  {
    if (keys[i] == "contentType")
    {
      contentType = values[i];
      named = true;
    }
  }
  for (const Answer& answer : answers)
  {
    const std::string& type = answer.mimeType;
    FuzzCheck(answer.output == output, "answer on a foreign handle");
    FuzzCheck(type == "application/dicom" || type == "image/jpg" || type == "image/jpeg" || type == "image/png" ||
                type == "image/gif",
              "answer of type " + type);
    // A substring is enough: "image/png, image/gif" allows either type.
    FuzzCheck(named ? contentType.find(type) != std::string::npos : type == "image/jpg",
              "an answer of a type not asked for: " + type);
    FuzzCheck((type != "image/jpg" && type != "image/jpeg") || LooksLikeJpeg(answer.body),
              "an " + type + " answer that is no JPEG");
    FuzzCheck(type != "image/png" || StartsWith(answer.body, "\x89PNG\r\n\x1a\n"), "an image/png answer that is no PNG");
    FuzzCheck(type != "image/gif" || StartsWith(answer.body, "GIF87a") || StartsWith(answer.body, "GIF89a"),
              "an image/gif answer that is no GIF");
  }
  for (const LogLine& line : host.Logs())
  {
    FuzzCheck(line.message.find_first_of("\r\n") == std::string::npos, "log message of several lines");
  }

  if (std::getenv("WADO_FUZZ_TRACE") != nullptr)
  {
    std::fprintf(stderr, "result %d, %zu answers, %zu GETs\n", result, answers.size(), host.Gets().size());
    for (const LogLine& line : host.Logs())
    {
      std::fprintf(stderr, "  %d %s\n", line.level, line.message.c_str());
    }
  }

  // Finalising comes before the balance check, so that blocks the plugin keeps until its end are
  // counted as freed.
  KelvanePluginFinalize();
  FuzzCheck(host.MemoryBalanced(), "a host block was not freed exactly once");
  FuzzCheck(WorkingDirectoryEmpty(), "a scratch file was left behind");
  return 0;
}
