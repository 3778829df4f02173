#include "Request/TransferSyntaxParameter.h"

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
  std::vector<std::string> read;
  size_t start = 0;
  for (;;)
  {
    const size_t comma = std::min(value.find(',', start), value.size());
    size_t first = start;
    size_t last = comma;
    if (start != 0)
    {
      while (first < last && value[first] == ' ')
      {
        first++;
      }
    }
    if (comma != value.size())
    {
      while (last > first && value[last - 1] == ' ')
      {
        last--;
      }
    }
    const std::string item = value.substr(first, last - first);
    if (item != "*" && !IsUid(item))
    {
      return false;
    }
    read.push_back(item);
    if (comma == value.size())
    {
      break;
    }
    start = comma + 1;
  }
  items.swap(read);
  return true;
}
