#include "Request/WadoRequest.h"

#include "Request/CommaList.h"
#include "Request/ContentTypeChoice.h"
#include "Request/TransferSyntaxParameter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <system_error>

namespace
{
  // Digits only: no sign, no blank, within 1..maximum.
  bool ReadInteger(uint32_t& target, const std::string& value, uint32_t maximum)
  {
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos)
    {
      return false;
    }
    uint64_t number = 0;
    const char* const end = value.data() + value.size();
    const std::from_chars_result read = std::from_chars(value.data(), end, number);
    if (read.ec != std::errc() || read.ptr != end || number < 1 || number > maximum)
    {
      return false;
    }
    target = static_cast<uint32_t>(number);
    return true;
  }


  bool SkipDigits(const char*& p, const char* end)
  {
    const char* const start = p;
    while (p != end && *p >= '0' && *p <= '9')
    {
      p++;
    }
    return p != start;
  }


  // [+-]d[.d][(e|E)[+-]d], digits on both sides of the point: the decimal
  // string of DICOM without the forms that read as infinity, NaN or hex.
  bool IsDecimal(const char* p, const char* end)
  {
    if (p != end && (*p == '+' || *p == '-'))
    {
      p++;
    }
    if (!SkipDigits(p, end))
    {
      return false;
    }
    if (p != end && *p == '.')
    {
      p++;
      if (!SkipDigits(p, end))
      {
        return false;
      }
    }
    if (p != end && (*p == 'e' || *p == 'E'))
    {
      p++;
      if (p != end && (*p == '+' || *p == '-'))
      {
        p++;
      }
      if (!SkipDigits(p, end))
      {
        return false;
      }
    }
    return p == end;
  }


  // Read without the process's locale, which may want a decimal comma.
  bool ReadDecimal(double& target, const char* begin, const char* end)
  {
    if (!IsDecimal(begin, end))
    {
      return false;
    }
    if (*begin == '+')
    {
      begin++;
    }
    double number = 0.0;
    const std::from_chars_result read = std::from_chars(begin, end, number, std::chars_format::general);
    if (read.ec != std::errc() || read.ptr != end || !std::isfinite(number))
    {
      return false;
    }
    target = number;
    return true;
  }


  bool ReadDecimal(double& target, const std::string& value)
  {
    return ReadDecimal(target, value.data(), value.data() + value.size());
  }


  bool ReadFrameNumber(RenderOptions& options, const std::string& value)
  {
    return ReadInteger(options.frameNumber, value, std::numeric_limits<uint32_t>::max());
  }


  bool ReadRows(RenderOptions& options, const std::string& value)
  {
    return ReadInteger(options.rows, value, maximumAnswerSide);
  }


  bool ReadColumns(RenderOptions& options, const std::string& value)
  {
    return ReadInteger(options.columns, value, maximumAnswerSide);
  }


  bool ReadRegion(RenderOptions& options, const std::string& value)
  {
    if (std::count(value.begin(), value.end(), ',') != 3)
    {
      return false;
    }
    double region[4];
    size_t i = 0;
    if (!EachItem(value, [&](const char* begin, const char* end) {
          double& bound = region[i++];
          return ReadDecimal(bound, begin, end) && bound >= 0.0 && bound <= 1.0;
        }) ||
        region[0] >= region[2] || region[1] >= region[3])
    {
      return false;
    }
    options.hasRegion = true;
    std::copy(region, region + 4, options.region);
    return true;
  }


  bool ReadWindowCenter(RenderOptions& options, const std::string& value)
  {
    options.hasWindow = true;
    return ReadDecimal(options.windowCenter, value);
  }


  bool ReadWindowWidth(RenderOptions& options, const std::string& value)
  {
    options.hasWindow = true;
    return ReadDecimal(options.windowWidth, value) && options.windowWidth >= 1.0;
  }


  bool ReadImageQuality(RenderOptions& options, const std::string& value)
  {
    uint32_t quality = 0;
    if (!ReadInteger(quality, value, 100))
    {
      return false;
    }
    options.imageQuality = static_cast<int>(quality);
    return true;
  }


  bool ReadAnnotation(RenderOptions& options, const std::string& value)
  {
    return EachItem(value, [&](const char* begin, const char* end) {
      const std::string item(begin, end);
      if (item == "patient")
      {
        options.annotatePatient = true;
      }
      else if (item == "technique")
      {
        options.annotateTechnique = true;
      }
      else
      {
        return false;
      }
      return true;
    });
  }


  // One row per rendering parameter. Any of them present, whatever its value,
  // makes the answer a rendered one.
  struct ParameterRule
  {
    const char* name;
    bool (*read)(RenderOptions& options, const std::string& value);
    const char* expected;  // what a value must be, as the refusal line says it
    const char* partner;   // only given together with this one, or null
  };

  static_assert(maximumAnswerSide == 8192, "the refusal lines of rows and columns name the bound");

  const ParameterRule parameterRules[] = {
    { "frameNumber", ReadFrameNumber, "an integer from 1 to 4294967295", nullptr },
    { "rows", ReadRows, "an integer from 1 to 8192", nullptr },
    { "columns", ReadColumns, "an integer from 1 to 8192", nullptr },
    { "region", ReadRegion, "xmin,ymin,xmax,ymax: four decimals from 0 to 1, each minimum below its maximum",
      nullptr },
    { "windowCenter", ReadWindowCenter, "a decimal", "windowWidth" },
    { "windowWidth", ReadWindowWidth, "a decimal of at least 1", "windowCenter" },
    { "imageQuality", ReadImageQuality, "an integer from 1 to 100", nullptr },
    { "annotation", ReadAnnotation, "patient, technique or both, separated by a comma", nullptr },
  };


  std::string Refusal(const std::string& name, const std::string& value, const std::string& expected)
  {
    return "Invalid WADO parameter " + name + ": " + value + " (expected " + expected + ")";
  }


  // anonymize: exactly "yes" asks for a de-identified copy.
  bool ReadAnonymize(WadoRequest& request, std::string& error, const KelvaneContext::Arguments& arguments)
  {
    const KelvaneContext::Arguments::const_iterator found = arguments.find("anonymize");
    if (found == arguments.end())
    {
      return true;
    }
    if (found->second != "yes")
    {
      error = Refusal("anonymize", found->second, "yes");
      return false;
    }
    request.anonymize = true;
    return true;
  }
}


bool ReadContentTypes(ContentTypeList& types, std::string& error, const KelvaneContext::Arguments& arguments)
{
  const KelvaneContext::Arguments::const_iterator contentType = arguments.find("contentType");
  if (contentType == arguments.end())
  {
    types = ContentTypeList();
    return true;
  }
  if (!types.Read(contentType->second))
  {
    error = "Unsupported WADO content type: " + contentType->second;
    return false;
  }
  return true;
}


bool ParseWadoRequest(WadoRequest& request, std::string& error, const KelvaneContext::Arguments& arguments)
{
  ContentTypeList types;
  return ReadContentTypes(types, error, arguments) && ParseWadoRequest(request, error, arguments, types.First());
}


bool ParseWadoRequest(WadoRequest& request, std::string& error, const KelvaneContext::Arguments& arguments,
                      const GivableType& type)
{
  WadoRequest parsed;
  parsed.kind = type.kind;

  // anonymize asks for a de-identified copy of the stored object.
  if (parsed.kind == AnswerKind::Dicom && !ReadAnonymize(parsed, error, arguments))
  {
    return false;
  }
  // transferSyntax only shapes a DICOM answer; rendered types ignore it.
  const KelvaneContext::Arguments::const_iterator syntax = arguments.find("transferSyntax");
  if (parsed.kind == AnswerKind::Dicom && syntax != arguments.end() &&
      !ReadTransferSyntaxes(parsed.transferSyntaxes, syntax->second))
  {
    error = Refusal("transferSyntax", syntax->second, "a transfer syntax UID, *, or a comma list of them");
    return false;
  }
  // A document, like the stored object, is answered as it is, whatever
  // else the query holds.
  if (parsed.kind == AnswerKind::Document)
  {
    parsed.render.mimeType = type.name;
  }
  // The stored object is answered as it is, whatever else the query holds.
  else if (parsed.kind != AnswerKind::Dicom)
  {
    parsed.render.format = type.format;
    parsed.render.mimeType = type.name;
    for (const ParameterRule& rule : parameterRules)
    {
      const KelvaneContext::Arguments::const_iterator found = arguments.find(rule.name);
      if (found == arguments.end())
      {
        continue;
      }
      if (!rule.read(parsed.render, found->second))
      {
        error = Refusal(rule.name, found->second, rule.expected);
        return false;
      }
      if (rule.partner != nullptr && arguments.count(rule.partner) == 0)
      {
        error = Refusal(rule.partner, "missing", std::string("together with ") + rule.name);
        return false;
      }
      parsed.kind = AnswerKind::Rendered;
    }
  }

  // A document's or a report's content is text the profile cannot clean.
  if (parsed.kind == AnswerKind::Document && arguments.count("anonymize") != 0)
  {
    if (ReadAnonymize(parsed, error, arguments))
    {
      error = Refusal("anonymize", "yes", "absent: a document's content cannot be de-identified");
    }
    return false;
  }
  // A rendered image may be asked de-identified too; the patient's
  // annotation would then draw what the copy no longer holds. The host's
  // preview is drawn from the identified object, so a de-identified JPEG
  // is drawn by the plugin instead.
  if (parsed.kind == AnswerKind::Preview || parsed.kind == AnswerKind::Rendered)
  {
    if (!ReadAnonymize(parsed, error, arguments))
    {
      return false;
    }
    if (parsed.anonymize)
    {
      parsed.kind = AnswerKind::Rendered;
    }
    if (parsed.anonymize && parsed.render.annotatePatient)
    {
      error = Refusal("annotation", arguments.find("annotation")->second, "technique alone with anonymize=yes");
      return false;
    }
  }

  request = parsed;
  return true;
}
