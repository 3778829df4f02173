// A walk over a DICOM object's element headers, before DCMTK parses it.
// DCMTK's parser calls itself once for each level of sequences and items,
// so an object nested thousands of levels deep would exhaust the stack of
// the host's thread; and every element costs a parsed object of its own.
// The walk reads only the tags, value representations and lengths, as DCMTK
// reads them (its dictionary, its VR table and the process's setting for
// implicit elements among explicit ones decide what they mean), and skips
// every value, so it costs no memory but a small stack of its own.
#pragma once

#include <cstddef>
#include <string>

// Deepest nesting of sequences accepted. Real objects nest a few levels
// (ten or so in structured reports).
const size_t maximumSequenceDepth = 64;

// Most elements and items accepted in one object: about 100 MiB of DCMTK's
// element objects at worst.
const size_t maximumElementCount = 500000;

enum class NestingResult
{
  Fine,
  Deflated,  // its data set is deflated: inflated, it is checked on its own
  Refused
};

// Refused, with the reason in `problem`, when the object nests sequences
// deeper than maximumSequenceDepth or holds more than maximumElementCount
// elements, or when a value's length runs past the end of the object.
// Deflated, with the offset of the data set's first byte, when its data set
// cannot be seen without inflating it.
NestingResult CheckNesting(const char* object, size_t size, std::string& problem, size_t& dataSetStart);

// The same check of a data set alone, in explicit VR little endian.
bool CheckDataSetNesting(const std::string& dataSet, std::string& problem);
