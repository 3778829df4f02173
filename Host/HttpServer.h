// The HTTP side of the host: sends each request to the plugin route that
// matches its path, or else to the REST resources.
#pragma once

#include "PluginServices.h"
#include "RestApi.h"

#include <httplib.h>

#include <memory>
#include <string>

class HttpServer
{
public:
  HttpServer(PluginServices& plugins, const RestApi& restApi, unsigned threads);
  ~HttpServer();

  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // port 0 picks a free port; GetPort() then tells which.
  bool Bind(const std::string& address, int port, std::string& error);
  int GetPort() const { return port_; }

  // Serves until Stop(); running requests finish before it returns.
  void Serve();

  // Safe from any thread, also before Serve() has started.
  void Stop();

private:
  class Server;

  void Handle(const httplib::Request& request, httplib::Response& response,
              KelvanePluginHttpMethod method);
  bool HandlePluginRoute(const httplib::Request& request, httplib::Response& response,
                         KelvanePluginHttpMethod method);

  PluginServices& plugins_;
  const RestApi& restApi_;
  std::unique_ptr<Server> server_;
  int port_ = -1;
};
