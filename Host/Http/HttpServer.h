// The HTTP library's glue: serves the listening socket, refuses at once what
// no route may see, and hands every other request to its handler.
//
// GNU libmicrohttpd reads and writes every connection on a few event-loop
// threads; each whole request is then handed to a worker pool of the host's
// own, its connection suspended meanwhile, so neither a slow client nor a
// slow callback holds a thread that others need. Requests that may take long
// have a pool of their own, so the quick ones never queue behind them.
#pragma once

#include "Http/ConnectionPlaces.h"
#include "Http/CrossOrigin.h"
#include "Http/ConnectionWatchdog.h"
#include "Http/HttpMessage.h"
#include "Http/ListeningSocket.h"
#include "Http/RequestHandler.h"
#include "Http/WorkerPool.h"

#include <microhttpd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

class HttpServer
{
public:
  // headerTimeout: how long after its first byte a request's headers may
  // take to arrive before the connection is closed. idleTimeout: how long a
  // connection may be silent, waiting for a request or taking none of its
  // answer.
  HttpServer(RequestHandler& handler, unsigned threads, CrossOrigin crossOrigin,
             std::chrono::seconds headerTimeout, std::chrono::seconds idleTimeout);
  ~HttpServer();

  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // port 0 picks a free port; GetPort() then tells which.
  bool Bind(const std::string& address, int port, std::string& error);
  int GetPort() const { return socket_.GetPort(); }

  // Serves until Stop(); running requests finish before it returns. False
  // with a logged error when serving cannot start.
  bool Serve();

  // Safe from any thread, also before Serve() has started.
  void Stop();

  struct Exchange;

private:
  static void* OnRequestLine(void* self, const char* target, MHD_Connection* connection);
  static MHD_Result OnRequest(void* self, MHD_Connection* connection, const char* url,
                              const char* method, const char* version, const char* upload,
                              size_t* uploadSize, void** state);
  static MHD_Result OnAccept(void* self, const sockaddr* address, socklen_t length);
  static void OnConnection(void* self, MHD_Connection* connection, void** socketState,
                           MHD_ConnectionNotificationCode code);
  static void OnCompleted(void* self, MHD_Connection* connection, void** state,
                          MHD_RequestTerminationCode reason);

  MHD_Result Step(Exchange& exchange, MHD_Connection* connection, const char* method,
                  const char* version, size_t* uploadSize);
  MHD_Result Dispatch(Exchange& exchange, MHD_Connection* connection);
  MHD_Result Send(Exchange& exchange, MHD_Connection* connection, HttpAnswer answer);

  // The handler's answer, as the request's conditions and range ask.
  HttpAnswer Produce(const Exchange& exchange);

  RequestHandler& handler_;
  const CrossOrigin crossOrigin_;
  const unsigned threads_;
  const std::chrono::seconds headerTimeout_;
  const std::chrono::seconds idleTimeout_;
  ListeningSocket socket_;
  std::unique_ptr<WorkerPool> workers_;       // plugin routes and previews
  std::unique_ptr<WorkerPool> quickWorkers_;  // everything else
  std::unique_ptr<ConnectionWatchdog> watchdog_;
  std::unique_ptr<ConnectionPlaces> places_;
  MHD_Daemon* daemon_ = nullptr;
  int listening_ = -1;  // the library's once it serves

  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<bool> stopping_{false};  // no more dispatch; answers close their connections
  unsigned inWorkers_ = 0;  // requests whose connection a worker will resume
  unsigned open_ = 0;       // requests handed to the workers and not yet sent
};
