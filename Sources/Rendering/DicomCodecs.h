// The decoders of compressed pixel data the renderer needs (JPEG, JPEG-LS,
// RLE) and the transcoder's lossless encoders (JPEG Lossless SV1, JPEG-LS
// Lossless, RLE), as codec objects of the plugin's own in DCMTK's process-wide codec
// list. The toolkit's registration helpers are never called: their flags
// and their cleanup are shared with any host that uses DCMTK itself, and
// would take the host's codecs away. JPEG 2000 goes through OpenJPEG.
#pragma once

// Adds the plugin's codecs. Raises std::bad_alloc when memory runs out and
// std::runtime_error when DCMTK refuses one; none is left in the list then.
void RegisterDicomCodecs();

// Removes exactly the codecs RegisterDicomCodecs added, and frees them.
void DeregisterDicomCodecs() noexcept;
