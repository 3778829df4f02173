// Whether an object's pixels may show who it is. The plugin cannot clean
// pixels, so a de-identified answer of such an object is refused.
#pragma once

#include <string>

class DcmItem;

// True, with the reason, when the data set has pixel data and either its
// Burned In Annotation (0028,0301) is YES, or it does not say NO on a kind
// that often burns identity in: Modality US, OT, XC, ES, GM, SM or DOC, a
// Secondary Capture or an ultrasound SOP class. A data set without pixel
// data never is.
bool PixelsMayIdentify(DcmItem& dataset, std::string& reason);
