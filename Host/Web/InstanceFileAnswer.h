// An instance's DICOM file as a REST answer: held when small, otherwise read
// from its checked descriptor as it is sent.
#pragma once

#include "Web/InstanceFiles.h"
#include "Web/RestSource.h"

#include <string>

RestAnswer AnswerInstanceFile(InstanceFiles& files, const std::string& id, RestSource::Reading reading);
