// The type of a content type list whose types are given by objects of
// different kinds: the first the stored object can give, known from its SOP
// class, its Pixel Data and its encapsulated document.
#pragma once

#include "Request/ContentTypeChoice.h"

#include <string>

// The first type of `types` the instance can give; null after one error line
// naming `value`, the contentType as asked. An object DCMTK cannot read
// gives its stored file alone.
const GivableType* ChooseTypeForInstance(const ContentTypeList& types, const std::string& instanceId,
                                         const std::string& value);
