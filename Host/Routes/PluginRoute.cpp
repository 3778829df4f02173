/*
 * Matches the path to a plugin's route, lays the query out as parallel arrays of C strings, calls
 * the plugin and turns the outcome into an HTTP answer. The record owns nothing: its pointers lead
 * into locals that outlive the call. Once a route matches, the result is true even for a refusal,
 * so the caller looks no further.
 */
#include "Routes/PluginRoute.h"

#include "Http/QueryString.h"

#include <vector>

bool AnswerPluginRoute(PluginServices& plugins, const HttpRequest& request,
                       const std::string& path, HttpAnswer& answer)
{
  PluginRoute route;
  if (!plugins.FindRoute(path, route))
  {
    return false;
  }

  QueryArguments arguments;
  std::string queryError;
  if (!ParseQueryArguments(request.target, arguments, queryError))
  {
    answer = TextAnswer(400, queryError);
    return true;
  }
  std::vector<const char*> keys;
  std::vector<const char*> values;
  keys.reserve(arguments.size());
  values.reserve(arguments.size());
  // The pointers lead into the strings of arguments, which must not change from here on. For
  // "?a=1&a=2" the keys are a, a and the values 1, 2, paired by index.
  for (const auto& argument : arguments)
  {
    keys.push_back(argument.first.c_str());
    values.push_back(argument.second.c_str());
  }

  KelvanePluginHttpRequest record{};
  const std::string& method = request.method;
  // Any other method, HEAD included, reaches the plugin as Get.
  record.method = method == "POST"     ? KelvanePluginHttpMethod_Post
                  : method == "PUT"    ? KelvanePluginHttpMethod_Put
                  : method == "DELETE" ? KelvanePluginHttpMethod_Delete
                                       : KelvanePluginHttpMethod_Get;
  record.groupsCount = 0;
  record.groups = nullptr;
  record.getCount = static_cast<uint32_t>(arguments.size());
  record.getKeys = keys.empty() ? nullptr : keys.data();
  record.getValues = values.empty() ? nullptr : values.data();
  // No request reaches a route with a body.
  record.body = "";
  record.bodySize = 0;

  PluginAnswer pluginAnswer;
  const int32_t result = plugins.Call(route, path, record, pluginAnswer);
  // A nonzero result wins over an answer the plugin may already have given.
  if (result != 0)
  {
    answer = TextAnswer(400, "The plugin refused the request");
  }
  else if (!pluginAnswer.answered)
  {
    answer = TextAnswer(500, "The plugin gave no answer");
  }
  else if (pluginAnswer.overMemory)
  {
    answer = TextAnswer(503, "The answers being sent hold all the memory they may; retry later");
    answer.headers.emplace_back("Retry-After", "1");
  }
  else
  {
    answer.status = 200;
    answer.body = std::move(pluginAnswer.body);
    answer.mimeType = std::move(pluginAnswer.mimeType);
    answer.hold = std::move(pluginAnswer.memory);
  }
  return true;
}
