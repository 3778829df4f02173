// The WADO-URI parameters beyond the three UIDs, read and checked once.
#pragma once

#include "KelvaneContext.h"

#include <cstdint>
#include <string>
#include <vector>

enum class AnswerKind
{
  Preview,   // the host's preview with the banner, exactly as without any parameter
  Dicom,     // the stored object
  Rendered,  // drawn from the object's own pixels
  Document   // the encapsulated document, under render.mimeType
};

enum class ImageFormat
{
  Jpeg,
  Png,
  Gif
};

struct RenderOptions
{
  ImageFormat format = ImageFormat::Jpeg;
  std::string mimeType = "image/jpg";  // the name the answer goes out under
  uint32_t frameNumber = 0;            // 1-based; 0 when not asked
  uint32_t rows = 0;                   // maxima of the answer's size; 0 when not asked
  uint32_t columns = 0;
  bool hasRegion = false;
  double region[4] = { 0.0, 0.0, 1.0, 1.0 };  // xmin, ymin, xmax, ymax in 0..1 of the source
  bool hasWindow = false;
  double windowCenter = 0.0;
  double windowWidth = 0.0;
  int imageQuality = 100;
  bool annotatePatient = false;
  bool annotateTechnique = false;
};

struct WadoRequest
{
  AnswerKind kind = AnswerKind::Preview;
  RenderOptions render;
  bool anonymize = false;  // a de-identified copy of the stored object, or an image of it
  std::vector<std::string> transferSyntaxes;  // of a DICOM answer, as asked; empty when not asked
};

// Largest rows or columns a client may ask for.
const uint32_t maximumAnswerSide = 8192;

struct GivableType;
class ContentTypeList;

// Reads contentType: the types of its list the plugin gives, or the default
// type when it is absent. On false, `error` is "Unsupported WADO content
// type: " + value.
bool ReadContentTypes(ContentTypeList& types, std::string& error, const KelvaneContext::Arguments& arguments);

// Reads the rendering parameters and those of the DICOM answer for the type
// chosen. On false, `error` holds the one log line that names the parameter.
bool ParseWadoRequest(WadoRequest& request, std::string& error, const KelvaneContext::Arguments& arguments,
                      const GivableType& type);

// Both, with the first type of the list: the answer when the object is not
// looked at.
bool ParseWadoRequest(WadoRequest& request, std::string& error, const KelvaneContext::Arguments& arguments);
