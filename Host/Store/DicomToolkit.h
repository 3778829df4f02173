// The DICOM toolkit's process-wide set-up: its decoders of compressed pixel
// data, its own console logging, its data dictionary.
#pragma once

// Call once before any file is read, and StopDicomToolkit once after the
// last rendering has finished.
void StartDicomToolkit();
void StopDicomToolkit();
