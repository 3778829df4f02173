// The checks and conversions around DCMTK's rendering of a structured
// report: what it cannot be trusted with, and what it leaves undone.
#pragma once

#include <string>

class DcmDataset;

// False, with the reason, when a UID anywhere in the data set holds more
// than digits and dots: DCMTK writes UIDs into its HTML unescaped.
bool CheckReportUids(DcmDataset& dataset, std::string& problem);

// False, with the reason, when the content tree's by-reference
// relationships, followed with its children, lead back to an item they
// left from (a report the standard forbids, and one no reader can walk).
bool CheckReferenceTargets(DcmDataset& dataset, std::string& problem);

// The text values of a Latin-1 data set (ISO_IR 100) in UTF-8, its
// Specific Character Set changed to match: for a DCMTK with no converter.
bool ConvertLatin1ToUtf8(DcmDataset& dataset, std::string& problem);

// DCMTK's HTML links each referenced object to a CGI program of its own
// (http://localhost/dicom.cgi): those links are taken out, their text kept.
void RemoveOutsideLinks(std::string& html);

// True when `text` is well-formed UTF-8.
bool IsUtf8(const std::string& text);
