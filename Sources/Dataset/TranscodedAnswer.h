// The DICOM answer of a request that names transfer syntaxes.
#pragma once

#include "Resources/KelvaneCPlugin.h"

#include <string>
#include <vector>

// The stored object of `instanceId` in the first of `asked` the plugin can
// give (ChooseTransferSyntax): the stored bytes when that is the stored
// syntax, else a Part 10 file transcoded to it, its SOP Instance UID kept;
// de-identified first when `deidentified`. -1, with one error line, when
// none can be given, or the object cannot be read, decoded or encoded.
// Costs DCMTK's parsed copy of the object, its decoded pixel data (within
// maximumTranscodedPixelBytes), the encoded copy and the answer's bytes.
int32_t AnswerTranscoded(KelvanePluginRestOutput* output, const std::string& instanceId,
                         const std::vector<std::string>& asked, bool deidentified);
