// The HTTP side of the host: sends each request to the plugin route that
// matches its path, or else to the REST resources.
#include "HttpServer.h"

#include "BrowsePage.h"
#include "ConnectionLimits.h"
#include "HostLog.h"
#include "QueryString.h"

#include <limits>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{
  // Larger bodies are refused (413) before they fill the memory.
  const size_t maximumBodySize = 64u * 1024u * 1024u;

  void AnswerText(httplib::Response& response, int status, const std::string& line)
  {
    response.status = status;
    response.set_content(line + "\n", "text/plain");
  }

  void AnswerBrowsePage(const DicomStore& store, httplib::Response& response)
  {
    try
    {
      response.status = 200;
      response.set_content(RenderBrowsePage(store), "text/html; charset=utf-8");
    }
    catch (const std::exception& e)
    {
      LogHostError(std::string("The browse page failed: ") + e.what());
      AnswerText(response, 500, "Internal error");
    }
  }

  // Matches every path, line breaks from percent-decoding included.
  const char* const anyPath = "[\\s\\S]*";
}

// The library's stop() does nothing before its listen loop has started, so a
// stop that comes early would be lost; closing the listening socket directly
// ends the loop at any time.
class HttpServer::Server : public httplib::Server
{
public:
  // The library's own loop, with time limits on every request and answer
  // (see ConnectionLimits.h) and a refusal for connections beyond the queue.
  bool process_and_close_socket(socket_t socket) override
  {
    bool served = false;
    if (BoundedTaskQueue::IsTurnedAway())
    {
      SendRawAnswer(socket, 503, "Service Unavailable", "The host is busy: too many connections");
    }
    else
    {
      for (size_t count = keep_alive_max_count_; count > 0; count--)
      {
        if (!WaitForNextRequest(socket, static_cast<int>(keep_alive_timeout_sec_), svr_sock_))
        {
          break;
        }
        DeadlineStream stream(socket, static_cast<int>(read_timeout_sec_),
                              static_cast<int>(write_timeout_sec_));
        bool closed = false;
        served = process_request(stream, count == 1, closed, nullptr);
        if (stream.RequestTimedOut() && !stream.AnswerStarted())
        {
          SendRawAnswer(socket, 408, "Request Timeout",
                        "The request did not arrive within " + std::to_string(requestArrivalSeconds) + " s");
          served = false;
        }
        if (!served || closed)
        {
          break;
        }
      }
    }
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
    return served;
  }

  void Close()
  {
    const socket_t socket = svr_sock_.exchange(INVALID_SOCKET);
    if (socket != INVALID_SOCKET)
    {
      ::shutdown(socket, SHUT_RDWR);
      ::close(socket);
    }
  }
};

HttpServer::HttpServer(PluginServices& plugins, const RestApi& restApi, unsigned threads)
  : plugins_(plugins), restApi_(restApi), server_(std::make_unique<Server>())
{
  server_->new_task_queue = [threads]
  { return new BoundedTaskQueue(threads, connectionsWaitingPerThread * threads); };
  server_->set_payload_max_length(maximumBodySize);
  server_->set_keep_alive_timeout(2);
  // Headers and body go out in separate writes; without this, Nagle's
  // algorithm holds the body back for the client's delayed ACK (40 ms).
  server_->set_tcp_nodelay(true);
  // The library's default adds SO_REUSEPORT, with which a second host would
  // share a port in use instead of refusing it.
  server_->set_socket_options([](socket_t socket)
  {
    int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });

  // The host's own page; registered first, so it wins over the catch-all.
  server_->Get("/", [this](const httplib::Request&, httplib::Response& response)
               { AnswerBrowsePage(restApi_.GetStore(), response); });
  server_->Get(anyPath, [this](const httplib::Request& request, httplib::Response& response)
               { Handle(request, response, KelvanePluginHttpMethod_Get); });
  server_->Post(anyPath, [this](const httplib::Request& request, httplib::Response& response)
                { Handle(request, response, KelvanePluginHttpMethod_Post); });
  server_->Put(anyPath, [this](const httplib::Request& request, httplib::Response& response)
               { Handle(request, response, KelvanePluginHttpMethod_Put); });
  server_->Delete(anyPath, [this](const httplib::Request& request, httplib::Response& response)
                  { Handle(request, response, KelvanePluginHttpMethod_Delete); });

  // Runs before the library reads a body. It takes on the requests that the
  // library would refuse for a missing Content-Length (a POST or PUT without
  // a body has none) and the methods that a plugin request cannot carry.
  server_->set_pre_routing_handler(
    [this](const httplib::Request& request, httplib::Response& response)
    {
      const bool bodyless = !request.has_header("Content-Length") &&
                            !request.has_header("Transfer-Encoding");
      if (request.method == "POST" && bodyless)
      {
        Handle(request, response, KelvanePluginHttpMethod_Post);
        return httplib::Server::HandlerResponse::Handled;
      }
      if (request.method == "PUT" && bodyless)
      {
        Handle(request, response, KelvanePluginHttpMethod_Put);
        return httplib::Server::HandlerResponse::Handled;
      }
      if (request.method != "GET" && request.method != "HEAD" && request.method != "POST" &&
          request.method != "PUT" && request.method != "DELETE")
      {
        AnswerText(response, 405, "The method " + request.method + " is not served");
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });

  // The library's own refusals (bad request, unknown method, body too large)
  // get a one-line body too; answers that already have one keep it.
  server_->set_error_handler([](const httplib::Request&, httplib::Response& response)
  {
    if (response.body.empty())
    {
      AnswerText(response, response.status, "Request refused (HTTP status " +
                                                std::to_string(response.status) + ")");
    }
  });
}

HttpServer::~HttpServer() = default;

bool HttpServer::Bind(const std::string& address, int port, std::string& error)
{
  if (port == 0)
  {
    port_ = server_->bind_to_any_port(address);
  }
  else
  {
    port_ = server_->bind_to_port(address, port) ? port : -1;
  }
  if (port_ < 0)
  {
    error = "Cannot listen on " + address + " port " + std::to_string(port) +
            ": the port is in use or the address is not available";
    return false;
  }
  return true;
}

void HttpServer::Serve()
{
  server_->listen_after_bind();
}

void HttpServer::Stop()
{
  server_->Close();
}

void HttpServer::Handle(const httplib::Request& request, httplib::Response& response,
                        KelvanePluginHttpMethod method)
{
  try
  {
    if (HandlePluginRoute(request, response, method))
    {
      return;
    }
    if (method != KelvanePluginHttpMethod_Get)
    {
      AnswerText(response, 404, "Unknown resource");
      return;
    }
    RestAnswer answer = restApi_.Get(request.path);
    response.status = answer.status;
    response.body = std::move(answer.body);
    response.set_header("Content-Type", answer.mimeType);
  }
  catch (const std::exception& e)
  {
    LogHostError(std::string("Request failed: ") + e.what());
    response.headers.clear();
    AnswerText(response, 500, "Internal error");
  }
  catch (...)
  {
    LogHostError("Request failed with an unknown exception");
    response.headers.clear();
    AnswerText(response, 500, "Internal error");
  }
}

bool HttpServer::HandlePluginRoute(const httplib::Request& request, httplib::Response& response,
                                   KelvanePluginHttpMethod method)
{
  PluginRoute route;
  if (!plugins_.FindRoute(request.path, route))
  {
    return false;
  }

  if (request.body.size() > std::numeric_limits<uint32_t>::max())
  {
    AnswerText(response, 413, "The request body is too large");
    return true;
  }

  // Plugins get C strings: a NUL inside would change what they are asked.
  QueryArguments arguments;
  std::string queryError;
  if (request.path.find('\0') != std::string::npos)
  {
    AnswerText(response, 400, "The path holds a NUL byte");
    return true;
  }
  if (!ParseQueryArguments(request.target, arguments, queryError))
  {
    AnswerText(response, 400, queryError);
    return true;
  }
  std::vector<const char*> keys;
  std::vector<const char*> values;
  keys.reserve(arguments.size());
  values.reserve(arguments.size());
  for (const auto& argument : arguments)
  {
    keys.push_back(argument.first.c_str());
    values.push_back(argument.second.c_str());
  }

  KelvanePluginHttpRequest record{};
  record.method = method;
  record.groupsCount = 0;
  record.groups = nullptr;
  record.getCount = static_cast<uint32_t>(arguments.size());
  record.getKeys = keys.empty() ? nullptr : keys.data();
  record.getValues = values.empty() ? nullptr : values.data();
  record.body = request.body.c_str();
  record.bodySize = static_cast<uint32_t>(request.body.size());

  PluginAnswer answer;
  const int32_t result = plugins_.Call(route, request.path, record, answer);
  if (result != 0)
  {
    AnswerText(response, 400, "The plugin refused the request");
  }
  else if (!answer.answered)
  {
    AnswerText(response, 500, "The plugin gave no answer");
  }
  else
  {
    response.status = 200;
    response.body = std::move(answer.body);
    if (!answer.mimeType.empty())
    {
      response.set_header("Content-Type", answer.mimeType);
    }
  }
  return true;
}
