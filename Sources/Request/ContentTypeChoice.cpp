#include "Request/ContentTypeChoice.h"

#include "Request/CommaList.h"

#include <algorithm>
#include <cstring>

namespace
{
  // Every media type the plugin can give, under the exact name a client uses.
  // "image/jpeg" is the registered name and what clients ask for; "image/jpg"
  // stays the default for the callers that rely on it. A JPEG is the host's
  // preview until a rendering parameter asks for more.
  const GivableType givableTypes[] = {
    { "application/dicom", AnswerKind::Dicom, ImageFormat::Jpeg, ObjectNeed::Nothing },
    { "image/jpeg", AnswerKind::Preview, ImageFormat::Jpeg, ObjectNeed::Pixels },
    { "image/jpg", AnswerKind::Preview, ImageFormat::Jpeg, ObjectNeed::Pixels },
    { "image/png", AnswerKind::Rendered, ImageFormat::Png, ObjectNeed::Pixels },
    { "image/gif", AnswerKind::Rendered, ImageFormat::Gif, ObjectNeed::Pixels },
    // Only encapsulated PDF and CDA objects give these,
    { "application/pdf", AnswerKind::Document, ImageFormat::Jpeg, ObjectNeed::Document },
    { "text/xml", AnswerKind::Document, ImageFormat::Jpeg, ObjectNeed::Document },
    // and only structured reports these.
    { "text/html", AnswerKind::Document, ImageFormat::Jpeg, ObjectNeed::Report },
    { "text/plain", AnswerKind::Document, ImageFormat::Jpeg, ObjectNeed::Report },
  };

  const GivableType* FindType(const char* first, const char* last)
  {
    const size_t size = static_cast<size_t>(last - first);
    for (const GivableType& type : givableTypes)
    {
      if (std::strlen(type.name) == size && std::equal(first, last, type.name))
      {
        return &type;
      }
    }
    return nullptr;
  }

  // Given by exactly the same objects.
  bool SameNeed(const GivableType& a, const GivableType& b)
  {
    return a.need == b.need && (a.need != ObjectNeed::Document || &a == &b);
  }
}


bool CanGive(const GivableType& type, const ObjectFacts& facts)
{
  switch (type.need)
  {
    case ObjectNeed::Nothing:
      return true;
    case ObjectNeed::Pixels:
      return facts.hasPixels;
    case ObjectNeed::Report:
      return facts.isReport;
    case ObjectNeed::Document:
      return facts.documentType == type.name;
  }
  return false;
}


const GivableType& DefaultType()
{
  const char name[] = "image/jpg";
  return *FindType(name, name + sizeof(name) - 1);
}


ContentTypeList::ContentTypeList() : types_{ &DefaultType() }, count_(1)
{
}


bool ContentTypeList::Read(const std::string& value)
{
  static_assert(sizeof(givableTypes) / sizeof(givableTypes[0]) <= capacity, "room for every type");
  const GivableType* types[capacity];
  size_t count = 0;
  EachTrimmedItem(value, [&](const char* first, const char* last) {
    const GivableType* const type = FindType(first, last);
    if (type != nullptr &&
        std::none_of(types, types + count, [&](const GivableType* kept) { return SameNeed(*kept, *type); }))
    {
      types[count++] = type;
    }
    return true;
  });
  if (count == 0)
  {
    return false;
  }
  std::copy(types, types + count, types_);
  count_ = count;
  return true;
}


const GivableType& ContentTypeList::First() const
{
  return *types_[0];
}


bool ContentTypeList::DependsOnObject() const
{
  return count_ > 1 && types_[0]->need != ObjectNeed::Nothing;
}


const GivableType* ContentTypeList::FirstGivenBy(const ObjectFacts& facts) const
{
  for (size_t i = 0; i < count_; i++)
  {
    if (CanGive(*types_[i], facts))
    {
      return types_[i];
    }
  }
  return nullptr;
}
