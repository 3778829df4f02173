// The page at "/": the store as plain HTML, with a WADO thumbnail and a DICOM
// download link per instance, so that a browser shows WADO-URI at work.
#pragma once

#include "Store/DicomStore.h"

#include <string>

// Every value taken from the files is HTML-escaped, and percent-encoded
// inside the links.
std::string RenderBrowsePage(const DicomStore& store);

