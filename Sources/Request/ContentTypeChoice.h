// contentType read as the types the plugin gives, in the order the client
// lists them, and the first of them that a given object can give.
#pragma once

#include "Request/WadoRequest.h"

#include <cstddef>
#include <string>

// What an object must hold to give a type.
enum class ObjectNeed
{
  Nothing,   // every object gives it
  Pixels,    // an image
  Report,    // a structured report
  Document   // an encapsulated document of this very type
};

struct GivableType
{
  const char* name;
  AnswerKind kind;
  ImageFormat format;
  ObjectNeed need;
};

// What the choice reads of an object.
struct ObjectFacts
{
  bool hasPixels = false;
  bool isReport = false;
  std::string documentType;  // empty: no encapsulated document
};

bool CanGive(const GivableType& type, const ObjectFacts& facts);

// The type of a request that names none.
const GivableType& DefaultType();

class ContentTypeList
{
public:
  // The default type alone.
  ContentTypeList();

  // The given types of the comma list, blanks next to a comma dropped; a lone
  // value is compared whole, so media-type parameters and wildcards never
  // match. False, the list left as it was, when it holds none.
  bool Read(const std::string& value);

  // The first type of the list: the choice when the object need not be seen.
  const GivableType& First() const;

  // True when objects of different kinds would be answered with different
  // types of the list: only then must the object be looked at.
  bool DependsOnObject() const;

  // The first type of the list the object can give; null when none.
  const GivableType* FirstGivenBy(const ObjectFacts& facts) const;

private:
  // The first type of each need (each document type apart), in list order:
  // a later type of the same need is given by the same objects, so it is
  // never chosen.
  static const size_t capacity = 9;
  const GivableType* types_[capacity];
  size_t count_;
};
