// Structured reports (every SR storage class DCMTK knows, key object
// selections included) given as text: DCMTK's HTML rendering or its plain
// listing, in UTF-8.
#pragma once

#include "Resources/KelvaneCPlugin.h"

#include <cstdint>
#include <string>

class DcmDataset;

// True for the media types a report is given as: text/html, text/plain.
bool IsReportType(const std::string& mimeType);

// True when the data set's SOP class is one of the structured reports.
bool IsStructuredReport(DcmDataset& dataset);

// The report as `mimeType`, in UTF-8, in `text`. False, with the reason,
// when the data set is no structured report, its character set cannot be
// converted here, or DCMTK cannot read its content tree. The data set's
// strings are converted in place.
bool RenderReport(DcmDataset& dataset, const std::string& mimeType, std::string& text, std::string& problem);

// Answers with the object's report as `mimeType` with charset=utf-8, or
// logs one error line and returns -1.
int32_t AnswerReport(KelvanePluginRestOutput* output, const std::string& instanceId, const std::string& mimeType);
