// DCMTK's colour support (libdcmimage) kept loaded once it is in the process.
// Loading that library points a process-wide pointer of libdcmimgle
// (DiRegisterBase::Pointer) at an object of its own; unloaded with the
// plugin while libdcmimgle stays for another user, it would leave that
// pointer dangling, and the next colour image that user opens would crash.
#pragma once

// Marks whatever object the pointer refers into as never to be unloaded.
// Nothing to do on Windows, where the DLL holds DCMTK statically.
void KeepColourSupportLoaded() noexcept;
