// The comma lists of the WADO parameters, read in place.
#pragma once

#include <algorithm>
#include <string>

// Hands each comma-separated item of `value` (an empty value is one empty
// item) to `take` in turn, in place, until it refuses one.
template <typename Take>
bool EachItem(const std::string& value, Take take)
{
  const char* item = value.data();
  const char* const end = item + value.size();
  for (;;)
  {
    const char* const itemEnd = std::find(item, end, ',');
    if (!take(item, itemEnd))
    {
      return false;
    }
    if (itemEnd == end)
    {
      return true;
    }
    item = itemEnd + 1;
  }
}


// The same with the blanks next to a comma dropped; a lone value is handed
// on whole, blanks and all.
template <typename Take>
bool EachTrimmedItem(const std::string& value, Take take)
{
  const char* const listStart = value.data();
  const char* const listEnd = listStart + value.size();
  return EachItem(value, [&](const char* first, const char* last) {
    if (first != listStart)
    {
      while (first != last && *first == ' ')
      {
        first++;
      }
    }
    if (last != listEnd)
    {
      while (last != first && last[-1] == ' ')
      {
        last--;
      }
    }
    return take(first, last);
  });
}
