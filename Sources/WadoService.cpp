#include "WadoService.h"

#include "Dataset/Deidentifier.h"
#include "Dataset/EncapsulatedDocument.h"
#include "Dataset/StructuredReport.h"
#include "Dataset/TranscodedAnswer.h"
#include "Dataset/TypeForObject.h"
#include "JpegWriter.h"
#include "KelvaneContext.h"
#include "PngReader.h"
#include "Rendering/Annotation.h"
#include "Rendering/RenderedAnswer.h"
#include "Request/ContentTypeChoice.h"
#include "Request/WadoRequest.h"
#include "TemporaryFile.h"

#include <CImg.h>

#include <json/value.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

namespace
{
  const char* const invalidIdentifier = "The Kelvane store gave an instance without a valid ID";

  bool GetArgument(std::string& value,
                   const KelvaneContext::Arguments& arguments,
                   const std::string& key)
  {
    const KelvaneContext::Arguments::const_iterator found = arguments.find(key);
    if (found == arguments.end())
    {
      return false;
    }
    value = found->second;
    return true;
  }


  // Finds a member's text in place. An absent member (or a member of an
  // absent object) reads as empty; a member of another type cannot be read.
  bool FindText(const char*& begin, const char*& end, const Json::Value& object, const char* key)
  {
    begin = end = nullptr;
    if (object.isNull())
    {
      return true;
    }
    if (!object.isObject())
    {
      return false;
    }
    const Json::Value& member = object[key];
    return member.isNull() || (member.isString() && member.getString(&begin, &end));
  }


  // Identifiers reach the host as C strings: one with a NUL inside would
  // name the resource whose identifier ends at that NUL.
  bool IsIdentifier(const char* begin, const char* end)
  {
    return std::find(begin, end, '\0') == end;
  }


  bool ReadIdentifier(std::string& text, const Json::Value& object, const char* key)
  {
    const char* begin;
    const char* end;
    if (!FindText(begin, end, object, key) || !IsIdentifier(begin, end))
    {
      return false;
    }
    text.assign(begin, end);
    return true;
  }


  // Compared in place: every candidate of a walk passes through here.
  bool HasTag(const Json::Value& document, const char* tag, const std::string& expected)
  {
    const char* begin;
    const char* end;
    return document.isObject() &&
           FindText(begin, end, document["MainDicomTags"], tag) &&
           expected.compare(0, std::string::npos, begin, static_cast<size_t>(end - begin)) == 0;
  }


  // Walks one list of host identifiers, fetching each document in turn until
  // one carries the wanted tag value. Candidates of another shape are skipped.
  bool LocateChild(Json::Value& child,
                   const Json::Value& identifiers,
                   const std::string& pathPrefix,
                   const char* tag,
                   const std::string& expected)
  {
    if (!identifiers.isArray())
    {
      return false;
    }
    for (Json::Value::ArrayIndex i = 0; i < identifiers.size(); i++)
    {
      const Json::Value& identifier = identifiers[i];
      const char* begin;
      const char* end;
      if (identifier.isString() && identifier.getString(&begin, &end) && IsIdentifier(begin, end) &&
          KelvaneContext::GetInstance().RestApiDoGet(child, pathPrefix + std::string(begin, end)) &&
          HasTag(child, tag, expected))
      {
        return true;
      }
    }
    return false;
  }


  const Json::Value& Member(const Json::Value& document, const char* key)
  {
    return document.isObject() ? document[key] : Json::Value::nullSingleton();
  }


  bool LocateStudy(Json::Value& study, const std::string& studyUID)
  {
    Json::Value studies;
    return KelvaneContext::GetInstance().RestApiDoGet(studies, "/studies") &&
           LocateChild(study, studies, "/studies/", "StudyInstanceUID", studyUID);
  }


  bool LocateSeries(Json::Value& series, const Json::Value& parentStudy, const std::string& seriesUID)
  {
    return LocateChild(series, Member(parentStudy, "Series"), "/series/", "SeriesInstanceUID", seriesUID);
  }


  bool LocateInstance(Json::Value& instance, const Json::Value& parentSeries, const std::string& objectUID)
  {
    return LocateChild(instance, Member(parentSeries, "Instances"), "/instances/", "SOPInstanceUID", objectUID);
  }


  int32_t AnswerDicom(KelvanePluginRestOutput* output, const std::string& instance)
  {
    std::string dicom;
    if (!KelvaneContext::GetInstance().GetDicomForInstance(dicom, instance))
    {
      return -1;
    }
    KelvaneContext::GetInstance().AnswerBuffer(output, dicom, "application/dicom");
    return 0;
  }


  // Transparency is composited over black, the background a viewer shows
  // such images on; the JPEG writer would otherwise take RGBA for CMYK.
  void FlattenTransparency(cimg_library::CImg<unsigned char>& img)
  {
    if (img.spectrum() != 2 && img.spectrum() != 4)
    {
      return;
    }
    const int colours = img.spectrum() - 1;
    cimg_library::CImg<unsigned char> flat(img.width(), img.height(), img.depth(), colours);
    cimg_forXYZ(img, x, y, z)
    {
      const unsigned int alpha = img(x, y, z, colours);
      for (int c = 0; c < colours; c++)
      {
        flat(x, y, z, c) = static_cast<unsigned char>((img(x, y, z, c) * alpha + 127) / 255);
      }
    }
    img.swap(flat);
  }


  // The grey plane copied into three, as the image library's nearest-
  // neighbour resize to three channels does, at the cost of three copies.
  void GreyToColour(cimg_library::CImg<unsigned char>& img)
  {
    if (img.spectrum() != 1)
    {
      return;
    }
    cimg_library::CImg<unsigned char> colour(img.width(), img.height(), img.depth(), 3);
    for (int c = 0; c < 3; c++)
    {
      std::memcpy(colour.data(0, 0, 0, c), img.data(), img.size());
    }
    img.swap(colour);
  }


  int32_t AnswerJpegPreview(KelvanePluginRestOutput* output, const std::string& instance,
                            const std::string& mimeType)
  {
    std::string preview;
    if (!KelvaneContext::GetInstance().RestApiDoGet(preview, "/instances/" + instance + "/preview"))
    {
      return -1;
    }

    // The image code decodes what comes back through the descriptor that
    // wrote the file, never what the name may by then point to.
    TemporaryFile tmp;
    tmp.Write(preview);
    tmp.Read(preview);

    try
    {
      cimg_library::CImg<unsigned char> img;
      ReadPng(img, preview, tmp.GetPath());

      FlattenTransparency(img);

      GreyToColour(img);

      DrawBanner(img);

      std::string result;
      WriteJpeg(result, img, 100);

      KelvaneContext::GetInstance().AnswerBuffer(output, result, mimeType);
      return 0;
    }
    catch (const cimg_library::CImgException& e)
    {
      KelvaneContext::GetInstance().LogError(std::string("Error with CImg: ") + e.what());
      return -1;
    }
  }


  int32_t HandleWadoRequest(KelvanePluginRestOutput* output, const KelvanePluginHttpRequest* request)
  {
    const KelvaneContext& context = KelvaneContext::GetInstance();
    context.LogWarning("Processing a WADO request");

    KelvaneContext::Arguments arguments;
    if (request != nullptr)
    {
      context.ExtractGetArguments(arguments, *request);
    }

    std::string requestType, studyUID, seriesUID, objectUID;
    if (!GetArgument(requestType, arguments, "requestType") ||
        !GetArgument(studyUID, arguments, "studyUID") ||
        !GetArgument(seriesUID, arguments, "seriesUID") ||
        !GetArgument(objectUID, arguments, "objectUID") ||
        requestType != "WADO")
    {
      context.LogError("Invalid WADO request");
      return -1;
    }

    context.LogWarning("  StudyInstanceUID: " + studyUID);
    context.LogWarning("  SeriesInstanceUID: " + seriesUID);
    context.LogWarning("  SOPInstanceUID: " + objectUID);

    Json::Value study, series, instance;
    if (!LocateStudy(study, studyUID) ||
        !LocateSeries(series, study, seriesUID) ||
        !LocateInstance(instance, series, objectUID))
    {
      context.LogError("Unable to find this instance in the Kelvane store");
      return -1;
    }

    ContentTypeList types;
    std::string error;
    if (!ReadContentTypes(types, error, arguments))
    {
      context.LogError(error);
      return -1;
    }

    // The object is looked at only when the list's choice depends on it.
    std::string id;
    bool identified = false;
    const GivableType* type = &types.First();
    if (types.DependsOnObject())
    {
      identified = ReadIdentifier(id, instance, "ID");
      if (!identified)
      {
        context.LogError(invalidIdentifier);
        return -1;
      }
      type = ChooseTypeForInstance(types, id, arguments.at("contentType"));
      if (type == nullptr)
      {
        return -1;
      }
    }

    WadoRequest wado;
    if (!ParseWadoRequest(wado, error, arguments, *type))
    {
      context.LogError(error);
      return -1;
    }

    if (!identified && !ReadIdentifier(id, instance, "ID"))
    {
      context.LogError(invalidIdentifier);
      return -1;
    }

    switch (wado.kind)
    {
      case AnswerKind::Dicom:
        // `*` first, or no transferSyntax: the stored syntax, as before.
        if (!wado.transferSyntaxes.empty() && wado.transferSyntaxes.front() != "*")
        {
          return AnswerTranscoded(output, id, wado.transferSyntaxes, wado.anonymize);
        }
        return wado.anonymize ? AnswerDeidentified(output, id) : AnswerDicom(output, id);
      case AnswerKind::Rendered:
        return AnswerRendered(output, id, wado.render, wado.anonymize);
      case AnswerKind::Document:
        return IsReportType(wado.render.mimeType) ? AnswerReport(output, id, wado.render.mimeType)
                                                  : AnswerDocument(output, id, wado.render.mimeType);
      case AnswerKind::Preview:
        break;
    }
    return AnswerJpegPreview(output, id, wado.render.mimeType);
  }
}


int32_t KELVANE_PLUGIN_CALL Wado(KelvanePluginRestOutput* output,
                                 const char* /* url */,
                                 const KelvanePluginHttpRequest* request) noexcept
{
  // Nothing may unwind into the host: whatever the handler leaves uncaught
  // becomes a refusal with one error line, written without allocating.
  static const char* const failed = "Error while processing a WADO request: ";
  try
  {
    return HandleWadoRequest(output, request);
  }
  catch (const std::exception& e)
  {
    ReportUnexpectedError(failed, e.what());
  }
  catch (...)
  {
    ReportUnexpectedError(failed, "unknown exception");
  }
  return -1;
}
