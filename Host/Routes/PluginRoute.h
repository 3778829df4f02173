// A request on a route a plugin registered: the record its callback takes,
// made from the HTTP request, and the callback's answer back as HTTP.
#pragma once

#include "Http/HttpMessage.h"
#include "Plugin/PluginServices.h"

#include <string>

// False when no plugin route matches path (the request's decoded path);
// otherwise answer holds the plugin's answer or the refusal.
bool AnswerPluginRoute(PluginServices& plugins, const HttpRequest& request,
                       const std::string& path, HttpAnswer& answer);
