// The object's bytes parsed by DCMTK from memory, after the nesting check.
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <cstddef>
#include <string>

class DcmFileFormat;

// False, with the reason, when the bytes do not hold a whole data set.
// DCMTK keeps copies of the values: the bytes may go once it has returned.
bool ParseDicom(DcmFileFormat& file, const char* bytes, size_t size, std::string& problem);

// The stored object of `instanceId` parsed from the host's block, which goes
// back as soon as DCMTK holds its own copy of every value. False, with one
// error line (`refusal` followed by the reason when the bytes are at fault).
bool ParseInstance(DcmFileFormat& file, const std::string& instanceId, const std::string& refusal);

// The syntax the object was stored in, as its meta header names it; DCMTK
// reads a deflated data set as the explicit VR little endian it inflates to.
E_TransferSyntax StoredSyntax(DcmFileFormat& file);
