// The document an encapsulated PDF or CDA object carries, answered as the
// bytes it was stored with.
#pragma once

#include "Resources/KelvaneCPlugin.h"

#include <cstddef>
#include <cstdint>
#include <string>

class DcmDataset;

// The MIME type of the document the data set carries ("application/pdf",
// "text/xml", or whatever its MIME Type of Encapsulated Document says), or
// empty when it carries none.
std::string DocumentType(DcmDataset& dataset);

// The document's bytes in `document`: Encapsulated Document Length bytes of
// the element where that is stated, else the element without its one byte of
// padding. False, with the reason, when the data set cannot give `mimeType`
// or states a length past its element.
bool ExtractDocument(DcmDataset& dataset, const std::string& mimeType, std::string& document, std::string& problem);

// Answers with the object's document as `mimeType`, or logs one error line
// and returns -1.
int32_t AnswerDocument(KelvanePluginRestOutput* output, const std::string& instanceId, const std::string& mimeType);
