// The "/wado" request handler: WADO-URI queries answered with the named
// instance's DICOM file or a bannered JPEG of its preview.
#pragma once

#include "Resources/KelvaneCPlugin.h"

#include <cstdint>

int32_t KELVANE_PLUGIN_CALL Wado(KelvanePluginRestOutput* output,
                                 const char* url,
                                 const KelvanePluginHttpRequest* request) noexcept;
