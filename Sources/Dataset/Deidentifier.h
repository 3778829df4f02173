// A de-identified copy of a stored object: the Basic Application Level
// Confidentiality Profile applied to its whole data set and meta header.
#pragma once

#include "Resources/KelvaneCPlugin.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <string>

class DcmFileFormat;

// Applies the profile in place: every attribute at every depth as the table
// says, private attributes removed, new UIDs derived from the originals, and
// Patient Identity Removed with the method that removed it. The meta header
// follows the new SOP Instance UID.
void Deidentify(DcmFileFormat& file);

// The file as a Part 10 file in the transfer syntax its meta header names
// (the stored one: nothing is transcoded). False, with the reason, when
// DCMTK cannot write it.
bool WriteDicomFile(DcmFileFormat& file, std::string& bytes, std::string& problem);

// The same in `syntax`, which the meta header then names; the data set's
// pixel data must be in a representation DCMTK can write in it. The meta
// header is written anew, as DCMTK does by default, which leaves out Source
// Application Entity Title (as a de-identified copy must: it names the
// station that wrote the object); with `keepSourceTitle`, the stored one is
// updated instead and keeps it.
bool WriteDicomFile(DcmFileFormat& file, E_TransferSyntax syntax, std::string& bytes, std::string& problem,
                    bool keepSourceTitle = false);

// The stored object of `instanceId`, de-identified, written in its stored
// transfer syntax. -1, with one error line, when it cannot be read or written,
// or when its pixels may show who the patient is (PixelsMayIdentify).
// Costs DCMTK's parsed copy of the object (within the nesting check's
// bounds) and the answer's bytes, about the object's size again.
int32_t AnswerDeidentified(KelvanePluginRestOutput* output, const std::string& instanceId);
