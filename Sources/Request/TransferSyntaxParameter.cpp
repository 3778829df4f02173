/*
 * Splits the value at its commas and accepts it only if each item is * or a well-formed UID.
 */
#include "Request/TransferSyntaxParameter.h"

#include "Request/CommaList.h"

#include <algorithm>
#include <cstddef>

namespace
{
  bool IsUid(const std::string& uid)
  {
    if (uid.empty() || uid.size() > 64)
    {
      return false;
    }
    size_t start = 0;
    for (;;)
    {
      const size_t dot = std::min(uid.find('.', start), uid.size());
      const size_t length = dot - start;
      // Length 0 means a leading, doubled or trailing dot: after "1." start is 2, the size, so
      // nothing is left. "0" passes, "01" does not.
      if (length == 0 || (length > 1 && uid[start] == '0') ||
          std::find_if(uid.begin() + static_cast<std::ptrdiff_t>(start), uid.begin() + static_cast<std::ptrdiff_t>(dot),
                       [](char c) { return c < '0' || c > '9'; }) != uid.begin() + static_cast<std::ptrdiff_t>(dot))
      {
        return false;
      }
      if (dot == uid.size())
      {
        return true;
      }
      start = dot + 1;
    }
  }
}


bool ReadTransferSyntaxes(std::vector<std::string>& items, const std::string& value)
{
  // Filled apart, so a refused value leaves the caller's items unchanged.
  std::vector<std::string> read;
  if (!EachTrimmedItem(value, [&](const char* first, const char* last) {
        read.emplace_back(first, last);
        return read.back() == "*" || IsUid(read.back());
      }))
  {
    return false;
  }
  items.swap(read);
  return true;
}
