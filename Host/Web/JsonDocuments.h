// The JSON documents of studies, series and instances, as the REST
// resources give them.
#pragma once

#include "Store/DicomStore.h"

#include <string>
#include <vector>

std::string IdsDocument(const std::vector<std::string>& ids);
std::string StudyDocument(const StudyRecord& study, const DicomTags& tags);
std::string SeriesDocument(const SeriesRecord& series, const DicomTags& tags);
std::string InstanceDocument(const InstanceRecord& instance, const DicomTags& tags);
