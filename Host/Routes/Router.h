// Which route answers a request: the browse page at "/", else the route a
// plugin registered for its path, else the REST resources.
#pragma once

#include "Http/RequestHandler.h"
#include "Plugin/PluginServices.h"
#include "Web/RestApi.h"

class Router : public RequestHandler
{
public:
  Router(PluginServices& plugins, RestApi& restApi) : plugins_(plugins), restApi_(restApi) {}

  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Safe from several threads at once. Never throws: a failure is logged
  // and answered 500.
  HttpAnswer Route(const HttpRequest& request) override;

  // Whether a request may take long: a plugin's route, which may render a
  // JPEG, or a preview. The others (REST documents, files, the browse page)
  // are served apart from them, so they never wait behind one.
  bool MayTakeLong(const HttpRequest& request) const override;

private:
  PluginServices& plugins_;
  RestApi& restApi_;
};
