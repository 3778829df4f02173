// Host identifiers of studies, series and instances: opaque, URL-safe and
// stable across restarts, derived from the DICOM UIDs.
#pragma once

#include <string>

std::string MakeStudyId(const std::string& studyUid);
std::string MakeSeriesId(const std::string& studyUid, const std::string& seriesUid);
std::string MakeInstanceId(const std::string& studyUid, const std::string& seriesUid,
                           const std::string& sopInstanceUid);
