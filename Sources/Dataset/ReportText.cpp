/*
 * Checks and rewrites the data set of a structured report, and cleans the HTML made from one. Two
 * checks refuse reports whose UIDs hold unexpected characters or whose content references form a
 * loop; one conversion turns Latin-1 text into UTF-8 in place. The functions share no state, but
 * the link removal relies on the characters the UID check lets through. Those that can refuse a
 * data set return false with a reason for the caller.
 */
#include "Dataset/ReportText.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcstack.h>
#include <dcmtk/dcmsr/dsrtypes.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace
{
  // Each element of the data set, sequences and items included, in turn.
  template <typename Visit>
  bool EachElement(DcmDataset& dataset, Visit visit)
  {
    // The stack holds the path to the current object, which lets nextObject descend into sequences
    // and come back out.
    DcmStack stack;
    while (dataset.nextObject(stack, OFTrue).good())
    {
      DcmObject* const object = stack.top();
      // Sequences and items are not leaves, so the cast applies to elements that hold values. The
      // first false from `visit` ends the walk.
      if (object != nullptr && object->isLeaf() && !visit(*static_cast<DcmElement*>(object)))
      {
        return false;
      }
    }
    return true;
  }

  bool IsTextVr(DcmEVR vr)
  {
    // These are the VRs whose text depends on Specific Character Set; codes, dates and UIDs do
    // not.
    return vr == EVR_SH || vr == EVR_LO || vr == EVR_ST || vr == EVR_LT || vr == EVR_UT || vr == EVR_PN ||
           vr == EVR_UC;
  }

  // A content item as the walk sees it: its children and the positions
  // ("1.2.3") its by-reference relationships name.
  struct ContentNode
  {
    // Indices into the node vector rather than pointers, because the vector reallocates as it
    // grows.
    std::vector<size_t> children;
    // Kept as text, since the item named may not have been reached yet; resolved once the tree is
    // complete.
    std::vector<std::string> references;
  };

  // The position ("1.2.3") a Referenced Content Item Identifier names.
  std::string Position(DcmElement& element)
  {
    std::string position;
    for (unsigned long i = 0; i < element.getVM(); i++)
    {
      Uint32 number = 0;
      if (element.getUint32(number, i).bad())
      {
        // An empty position matches no item, so an unreadable reference adds no edge.
        return std::string();
      }
      position += (i == 0 ? "" : ".") + std::to_string(number);
    }
    return position;
  }
}


bool CheckReportUids(DcmDataset& dataset, std::string& problem)
{
  return EachElement(dataset, [&](DcmElement& element) {
    if (element.ident() != EVR_UI)
    {
      return true;
    }
    char* value = nullptr;
    if (element.getString(value).bad() || value == nullptr)
    {
      return true;
    }
    // Stops at the first NUL, so NUL padding is not tested.
    const size_t length = std::strlen(value);
    for (size_t i = 0; i < length; i++)
    {
      const char c = value[i];
      // The backslash separates several values and the space may be padding. Quotes and angle
      // brackets are refused, which RemoveOutsideLinks needs to find where a link ends.
      if (!((c >= '0' && c <= '9') || c == '.' || c == '\\' || c == ' '))
      {
        problem = "its " + std::string(DcmTag(element.getTag()).getTagName()) + " is not a UID";
        return false;
      }
    }
    return true;
  });
}


bool CheckReferenceTargets(DcmDataset& dataset, std::string& problem)
{
  // The tree, walked without recursion: its depth is bounded by the
  // nesting check, its size by the element count.
  std::vector<ContentNode> nodes(1);
  std::map<std::string, size_t> byPosition{ { "1", 0 } };
  std::vector<std::pair<DcmItem*, std::string>> pending{ { &dataset, "1" } };
  while (!pending.empty())
  {
    // Copied, not referenced: the entry is popped at once, and later additions may move the
    // vector's storage.
    const std::pair<DcmItem*, std::string> visit = pending.back();
    pending.pop_back();
    const size_t index = byPosition[visit.second];
    DcmElement* referenced = nullptr;
    if (visit.first->findAndGetElement(DCM_ReferencedContentItemIdentifier, referenced).good() &&
        referenced != nullptr)
    {
      nodes[index].references.push_back(Position(*referenced));
    }
    DcmSequenceOfItems* content = nullptr;
    if (visit.first->findAndGetSequence(DCM_ContentSequence, content).bad() || content == nullptr)
    {
      continue;
    }
    for (unsigned long i = 0; i < content->card(); i++)
    {
      // Positions count from 1, as the identifiers do: the third child of "1.2" is "1.2.3".
      const std::string position = visit.second + "." + std::to_string(i + 1);
      const size_t child = nodes.size();
      nodes.emplace_back();
      nodes[index].children.push_back(child);
      byPosition[position] = child;
      pending.emplace_back(content->getItem(i), position);
    }
  }

  // A depth-first search over children and references: an edge back to an
  // item still on the path closes a loop.
  enum class Mark : uint8_t { Unseen, OnPath, Done };
  std::vector<Mark> marks(nodes.size(), Mark::Unseen);
  std::vector<std::vector<size_t>> edges(nodes.size());
  for (size_t i = 0; i < nodes.size(); i++)
  {
    edges[i] = nodes[i].children;
    for (const std::string& reference : nodes[i].references)
    {
      const std::map<std::string, size_t>::const_iterator target = byPosition.find(reference);
      // A reference to a position outside the tree cannot close a loop and is dropped.
      if (target != byPosition.end())
      {
        edges[i].push_back(target->second);
      }
    }
  }
  std::vector<std::pair<size_t, size_t>> path;  // node, next edge
  for (size_t start = 0; start < nodes.size(); start++)
  {
    if (marks[start] != Mark::Unseen)
    {
      continue;
    }
    marks[start] = Mark::OnPath;
    path.emplace_back(start, 0);
    while (!path.empty())
    {
      std::pair<size_t, size_t>& top = path.back();
      // With its edges used up, an item is Done; reaching it again from elsewhere is sharing, not
      // a loop.
      if (top.second == edges[top.first].size())
      {
        marks[top.first] = Mark::Done;
        path.pop_back();
        continue;
      }
      // The edge counter moves on before anything is pushed, because growing `path` may invalidate
      // `top`.
      const size_t next = edges[top.first][top.second++];
      // If item 1.1 refers to "1", the path holds the root and then 1.1, and the edge leads back
      // to a root still OnPath.
      if (marks[next] == Mark::OnPath)
      {
        problem = "its content tree refers back to itself by reference";
        return false;
      }
      if (marks[next] == Mark::Unseen)
      {
        marks[next] = Mark::OnPath;
        path.emplace_back(next, 0);
      }
    }
  }
  return true;
}


bool ConvertLatin1ToUtf8(DcmDataset& dataset, std::string& problem)
{
  // The text must still be Latin-1 when this runs: a second pass would encode the UTF-8 bytes
  // again.
  const bool converted = EachElement(dataset, [&](DcmElement& element) {
    if (!IsTextVr(element.ident()))
    {
      return true;
    }
    char* value = nullptr;
    Uint32 length = 0;
    if (element.getString(value, length).bad() || value == nullptr)
    {
      return true;
    }
    std::string utf8;
    utf8.reserve(length);
    for (Uint32 i = 0; i < length; i++)
    {
      const unsigned char c = static_cast<unsigned char>(value[i]);
      if (c < 0x80)
      {
        utf8 += static_cast<char>(c);
      }
      else
      {
        // Latin-1 codes equal Unicode code points, so two bytes are enough: 0xE9 becomes 0xC3
        // 0xA9.
        utf8 += static_cast<char>(0xC0 | (c >> 6));
        utf8 += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    if (element.putString(utf8.c_str(), static_cast<Uint32>(utf8.size())).bad())
    {
      // Elements visited earlier are already converted by now, so after a false return the data
      // set mixes both encodings.
      problem = "its text cannot be converted from ISO_IR 100 to UTF-8";
      return false;
    }
    return true;
  });
  if (!converted)
  {
    return false;
  }
  // Declared after the values have been converted, so that the name matches the bytes.
  if (dataset.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192").bad())
  {
    problem = "its Specific Character Set cannot be changed";
    return false;
  }
  return true;
}


void RemoveOutsideLinks(std::string& html)
{
  static const std::string opening = std::string("<a href=\"") + HTML_HYPERLINK_PREFIX_FOR_CGI;
  size_t at = 0;
  while ((at = html.find(opening, at)) != std::string::npos)
  {
    // The UIDs and numbers inside are checked: the first quote ends it.
    const size_t tagEnd = html.find("\">", at + opening.size());
    if (tagEnd == std::string::npos)
    {
      // With no end to the tag, the rest of the text is dropped rather than left as a broken link.
      html.erase(at);
      return;
    }
    // The 2 covers the quote and the bracket. `at` then stands on the link's text, which stays: a
    // link around "CT" leaves "CT".
    html.erase(at, tagEnd + 2 - at);
    const size_t closing = html.find("</a>", at);
    if (closing != std::string::npos)
    {
      html.erase(closing, 4);
    }
  }
}


bool IsUtf8(const std::string& text)
{
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = p + text.size();
  while (p != end)
  {
    const unsigned char c = *p++;
    if (c < 0x80)
    {
      continue;
    }
    size_t following;
    uint32_t code;
    // 0xC0 and 0xC1 could only begin overlong forms, and 0x80 to 0xBF are continuation bytes, so
    // none of them may lead.
    if (c >= 0xC2 && c <= 0xDF)
    {
      following = 1;
      code = c & 0x1F;
    }
    else if (c >= 0xE0 && c <= 0xEF)
    {
      following = 2;
      code = c & 0x0F;
    }
    else if (c >= 0xF0 && c <= 0xF4)
    {
      following = 3;
      code = c & 0x07;
    }
    else
    {
      return false;
    }
    // Tested before the continuation bytes are read, so a sequence cut off at the end is refused
    // without reading past it.
    if (static_cast<size_t>(end - p) < following)
    {
      return false;
    }
    for (size_t i = 0; i < following; i++, p++)
    {
      if ((*p & 0xC0) != 0x80)
      {
        return false;
      }
      // Each continuation byte adds six bits: 0xE2 0x82 0xAC gives 0x2, 0x82, then 0x20AC.
      code = (code << 6) | (*p & 0x3F);
    }
    // Refuses overlong forms (0xE0 0x80 0x80 gives 0), surrogates (0xED 0xA0 0x80 gives 0xD800)
    // and codes past Unicode's end (0xF4 0x90 0x80 0x80 gives 0x110000).
    if ((following == 2 && code < 0x800) || (following == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF))
    {
      return false;
    }
  }
  return true;
}
