// The object's bytes parsed by DCMTK from memory, after the nesting check.
#pragma once

#include <string>

class DcmFileFormat;

// False, with the reason, when the bytes do not hold a whole data set.
bool ParseDicom(DcmFileFormat& file, const std::string& bytes, std::string& problem);
