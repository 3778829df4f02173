/*
 * Walks the headers of a request once, counting those that decide where it ends, then tests the
 * counts in a fixed order and builds the first refusal that applies. The walk is needed because a
 * lookup by name would give one value and hide a repeat. A request that declares a body does not
 * pass.
 */
#include "Http/RequestFraming.h"

#include <strings.h>

#include <string>

namespace
{
  struct HeaderCensus
  {
    unsigned hosts = 0;
    unsigned lengths = 0;
    std::string length;
    bool lengthsDiffer = false;
    unsigned codings = 0;
    std::string coding;
    bool spaceInName = false;
  };

  MHD_Result Count(void* cls, MHD_ValueKind, const char* name, const char* value)
  {
    auto& census = *static_cast<HeaderCensus*>(cls);
    const std::string key = name == nullptr ? "" : name;
    const std::string text = value == nullptr ? "" : value;
    if (key.find_first_of(" \t") != std::string::npos)
    {
      census.spaceInName = true;
    }
    if (strcasecmp(key.c_str(), "Host") == 0)
    {
      census.hosts++;
    }
    else if (strcasecmp(key.c_str(), "Content-Length") == 0)
    {
      // Compared with the previous value and kept once true, so 5, 5, 7 is caught at the third. It
      // must run before length is overwritten.
      census.lengthsDiffer = census.lengthsDiffer || (census.lengths > 0 && text != census.length);
      census.lengths++;
      census.length = text;
    }
    else if (strcasecmp(key.c_str(), "Transfer-Encoding") == 0)
    {
      census.codings++;
      census.coding = text;
    }
    // MHD_YES makes the library go on to the next header.
    return MHD_YES;
  }

  HttpAnswer Closing(unsigned status, const std::string& line)
  {
    HttpAnswer answer = TextAnswer(status, line);
    answer.close = true;
    return answer;
  }
}

bool RefuseFraming(MHD_Connection* connection, const char* version, HttpAnswer& refusal)
{
  HeaderCensus census;
  MHD_get_connection_values(connection, MHD_HEADER_KIND, &Count, &census);

  if (census.spaceInName)
  {
    refusal = Closing(400, "A header name holds white space");
  }
  else if (census.hosts > 1 ||
           (census.hosts == 0 && version != nullptr && std::string(version) == "HTTP/1.1"))
  {
    // Two Hosts are refused in any version, a missing one only for HTTP/1.1, so HTTP/1.0 may omit
    // it.
    refusal = Closing(400, "An HTTP/1.1 request needs exactly one Host header");
  }
  else if (census.lengths > 0 && census.codings > 0)
  {
    refusal = Closing(400, "A request with both Content-Length and Transfer-Encoding");
  }
  else if (census.lengthsDiffer)
  {
    refusal = Closing(400, "Content-Length is given twice with different values");
  }
  else if (census.codings > 1 || (census.codings == 1 && strcasecmp(census.coding.c_str(), "chunked") != 0))
  {
    refusal = Closing(501, "The transfer coding " + census.coding + " is not served");
  }
  else if (census.codings == 1 || (census.lengths > 0 && census.length != "0"))
  {
    // Compared as text: "0" passes, while "00" is refused like a real body.
    refusal = Closing(413, "No resource of this host takes a request body");
  }
  else
  {
    return false;
  }
  return true;
}
