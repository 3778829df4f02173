// DICOM files for the tests: pydicom's sample files, which nobody here
// wrote, and a generated one holding every byte value.
#pragma once

#include <string>

// The bytes of one of pydicom's sample files; throws when it cannot be read.
std::string ReadSampleDicom(const std::string& name);

// A small file laid out like a DICOM file: zero preamble, "DICM", then bytes 0 to 255
// twice, NUL, CR and LF included.
std::string GeneratedDicom();
