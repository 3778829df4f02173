#pragma once

#include "Request/WadoRequest.h"
#include "Resources/KelvaneCPlugin.h"

#include <cstdint>
#include <string>

// Answers with the object's own pixels drawn as `options` asks: fetches the
// object with GetDicomForInstance, logs its own error line and returns -1 when
// it cannot (no pixels, frame past the end, hostile object, over the bound).
// `deidentified` draws the de-identified copy instead (its overlays gone),
// and refuses an object whose pixels may show identity (PixelsMayIdentify).
int32_t AnswerRendered(KelvanePluginRestOutput* output, const std::string& instanceId, const RenderOptions& options,
                       bool deidentified = false);
