/*
 * Decodes the path and picks who answers: the browse page for GET or HEAD of "/", else a plugin
 * route whatever the method, else the REST resources for GET or HEAD. Route() turns exceptions
 * into a logged 500. MayTakeLong() repeats the decoding and the route lookup without running
 * anything, so a change to the matching belongs in both.
 */
#include "Routes/Router.h"

#include "Http/Conditional.h"
#include "Routes/PluginRoute.h"
#include "Http/QueryString.h"
#include "Log/HostLog.h"
#include "Web/BrowsePage.h"

#include <exception>
#include <string>

bool Router::MayTakeLong(const HttpRequest& request) const
{
  std::string path;
  std::string error;
  // Route() refuses such a path without calling a plugin.
  if (DecodeTargetPath(request.target, path, error) != PathDecoding::Decoded)
  {
    return false;
  }
  PluginRoute route;
  const std::string preview = "/preview";
  // Only the ending counts: "/instances/7/preview" matches, a bare "/preview" does not.
  return plugins_.FindRoute(path, route) ||
         (path.size() > preview.size() &&
          path.compare(path.size() - preview.size(), preview.size(), preview) == 0);
}

HttpAnswer Router::Route(const HttpRequest& request)
{
  HttpAnswer answer;
  const bool get = request.method == "GET" || request.method == "HEAD";
  try
  {
    std::string path;
    std::string error;
    switch (DecodeTargetPath(request.target, path, error))
    {
      case PathDecoding::Decoded:
        break;
      case PathDecoding::EncodedSlash:
        return TextAnswer(404, error);
      case PathDecoding::Malformed:
      default:
        return TextAnswer(400, error);
    }
    PluginRoute route;
    if (get && path == "/")
    {
      answer.status = 200;
      answer.body = RenderBrowsePage(restApi_.GetStore());
      answer.mimeType = "text/html; charset=utf-8";
    }
    else if (FailsBeforeMethod(request) && plugins_.FindRoute(path, route))
    {
      return PreconditionFailed();
    }
    else if (!AnswerPluginRoute(plugins_, request, path, answer))
    {
      // A POST to "/" that no plugin route takes ends here too, as 404.
      if (!get)
      {
        return TextAnswer(404, "Unknown resource");
      }
      RestAnswer rest = restApi_.Get(path);
      answer.status = static_cast<unsigned>(rest.status);
      answer.body = std::move(rest.body);
      answer.mimeType = std::move(rest.mimeType);
      answer.source = std::move(rest.source);
      if (rest.version)
      {
        const FileIdentity& version = *rest.version;
        answer.entityTag = EntityTagOfVersion({version.device, version.inode, static_cast<uint64_t>(version.size),
                                               static_cast<uint64_t>(version.modifiedNs),
                                               static_cast<uint64_t>(version.changedNs)});
        // The division drops the fraction: 1700000000900000000 ns becomes 1700000000 s.
        answer.modifiedSeconds = version.modifiedNs / 1000000000;
      }
    }
  }
  catch (const std::exception& e)
  {
    // A partly filled answer is dropped for a fresh one.
    LogHostError(std::string("Request failed: ") + e.what());
    return TextAnswer(500, "Internal error");
  }
  catch (...)
  {
    LogHostError("Request failed with an unknown exception");
    return TextAnswer(500, "Internal error");
  }
  return answer;
}
