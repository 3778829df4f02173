// The library's calls about connections: a new one admitted and watched,
// one closed, a request on one completed.
#include "Http/HttpServer.h"

#include "Http/HttpExchange.h"

#include <mutex>

MHD_Result HttpServer::OnAccept(void* self, const sockaddr* address, socklen_t length)
{
  try
  {
    return static_cast<HttpServer*>(self)->places_->Admit(address, length) ? MHD_YES : MHD_NO;
  }
  catch (...)
  {
    return MHD_NO;
  }
}

void HttpServer::OnConnection(void* self, MHD_Connection* connection, void**,
                              MHD_ConnectionNotificationCode code)
{
  auto* server = static_cast<HttpServer*>(self);
  ConnectionWatchdog& watchdog = *server->watchdog_;
  try
  {
    if (code == MHD_CONNECTION_NOTIFY_STARTED)
    {
      server->places_->Open(connection);
      watchdog.AwaitRequest(connection);
    }
    else
    {
      watchdog.Unwatch(connection);
      server->places_->Close(connection);
    }
  }
  catch (...)
  {
    // Left unwatched, the connection still has the idle timeout.
  }
}

void HttpServer::OnCompleted(void* self, MHD_Connection* connection, void** state,
                             MHD_RequestTerminationCode reason)
{
  // Only a connection that goes on may have its timer set again: one being
  // closed is already out of the library's timer lists.
  if (reason == MHD_REQUEST_TERMINATED_COMPLETED_OK)
  {
    try
    {
      auto* server = static_cast<HttpServer*>(self);
      MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT,
                                static_cast<unsigned>(server->idleTimeout_.count()));
      server->places_->Waiting(connection);
      server->watchdog_->AwaitRequest(connection);  // the next one
    }
    catch (...)
    {
      // Left unwatched, the connection still has the idle timeout.
    }
  }
  auto* exchange = static_cast<Exchange*>(*state);
  *state = nullptr;
  if (exchange == nullptr)
  {
    return;
  }
  if (exchange->counted)
  {
    auto* server = static_cast<HttpServer*>(self);
    {
      std::lock_guard<std::mutex> lock(server->mutex_);
      server->open_--;
    }
    server->changed_.notify_all();
  }
  delete exchange;
}
