// Which connection gives its place to a newcomer: the one that has waited
// longest for a request, of the newcomer's address when that address has
// all its places, never one with a request under way.
#include "Http/ConnectionPlaces.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace
{
  sockaddr_in Address(const char* text)
  {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, text, &address.sin_addr);
    return address;
  }

  // Connections as the places see them: a name for the key, and a socket
  // pair whose far end shows whether the host's end was shut down.
  class Connections
  {
  public:
    explicit Connections(ConnectionPlaces& places) : places_(places) {}
    ~Connections()
    {
      for (auto& entry : ends_)
      {
        ::close(entry.second.first);
        ::close(entry.second.second);
      }
    }

    bool Admit(const char* address)
    {
      const sockaddr_in at = Address(address);
      return places_.Admit(reinterpret_cast<const sockaddr*>(&at), sizeof(at));
    }

    // Admits and opens it; false when it was refused.
    bool Connect(const std::string& name, const char* address)
    {
      if (!Admit(address))
      {
        return false;
      }
      int pair[2];
      EXPECT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
      ends_[name] = {pair[0], pair[1]};
      const sockaddr_in at = Address(address);
      places_.Open(Key(name), pair[0], reinterpret_cast<const sockaddr*>(&at), sizeof(at));
      return true;
    }

    // The client's request, sent but not yet read on the host's end.
    void Send(const std::string& name)
    {
      EXPECT_EQ(1, ::send(ends_.at(name).second, "G", 1, 0));
    }

    MHD_Connection* Key(const std::string& name)
    {
      auto found = keys_.find(name);
      if (found == keys_.end())
      {
        found = keys_.emplace(name, reinterpret_cast<MHD_Connection*>(keys_.size() + 1)).first;
      }
      return found->second;
    }

    // The names whose sockets were shut down, in the order given.
    std::vector<std::string> ShutDown()
    {
      std::vector<std::string> names;
      for (auto& entry : ends_)
      {
        char byte = 0;
        if (::recv(entry.second.second, &byte, 1, MSG_DONTWAIT) == 0)
        {
          names.push_back(entry.first);
        }
      }
      return names;
    }

  private:
    ConnectionPlaces& places_;
    std::map<std::string, std::pair<int, int>> ends_;
    std::map<std::string, MHD_Connection*> keys_;
  };
}

TEST(ConnectionPlaces, AnAddressAtItsLimitGivesUpItsLongestWaitingPlace)
{
  ConnectionPlaces places(10, 2);
  Connections connections(places);
  ASSERT_TRUE(connections.Connect("a1", "127.0.0.1"));
  ASSERT_TRUE(connections.Connect("a2", "127.0.0.1"));
  ASSERT_TRUE(connections.Connect("b1", "127.0.0.2"));
  EXPECT_EQ(std::vector<std::string>(), connections.ShutDown());
  ASSERT_TRUE(connections.Connect("a3", "127.0.0.1"));
  EXPECT_EQ(std::vector<std::string>({"a1"}), connections.ShutDown());
  // The one shut down is not chosen twice while it closes.
  ASSERT_TRUE(connections.Connect("a4", "127.0.0.1"));
  EXPECT_EQ(std::vector<std::string>({"a1", "a2"}), connections.ShutDown());
}

TEST(ConnectionPlaces, TheWholeLimitTakesTheLongestWaitingOfAnyAddress)
{
  ConnectionPlaces places(3, 2);
  Connections connections(places);
  ASSERT_TRUE(connections.Connect("a1", "127.0.0.1"));
  ASSERT_TRUE(connections.Connect("b1", "127.0.0.2"));
  ASSERT_TRUE(connections.Connect("c1", "127.0.0.3"));
  places.Busy(connections.Key("a1"));
  ASSERT_TRUE(connections.Connect("d1", "127.0.0.4"));
  EXPECT_EQ(std::vector<std::string>({"b1"}), connections.ShutDown());
}

TEST(ConnectionPlaces, ARequestUnderWayKeepsItsPlace)
{
  ConnectionPlaces places(10, 2);
  Connections connections(places);
  ASSERT_TRUE(connections.Connect("a1", "127.0.0.1"));
  ASSERT_TRUE(connections.Connect("a2", "127.0.0.1"));
  places.Busy(connections.Key("a1"));
  places.Busy(connections.Key("a2"));
  EXPECT_FALSE(connections.Connect("a3", "127.0.0.1"));
  EXPECT_EQ(std::vector<std::string>(), connections.ShutDown());
  // Answered, it waits for the next request, and is the newest to wait.
  places.Waiting(connections.Key("a1"));
  places.Waiting(connections.Key("a2"));
  places.Busy(connections.Key("a2"));
  places.Waiting(connections.Key("a2"));
  ASSERT_TRUE(connections.Connect("a3", "127.0.0.1"));
  EXPECT_EQ(std::vector<std::string>({"a1"}), connections.ShutDown());
}

TEST(ConnectionPlaces, AClosedConnectionFreesItsPlace)
{
  ConnectionPlaces places(2, 2);
  Connections connections(places);
  ASSERT_TRUE(connections.Connect("a1", "127.0.0.1"));
  ASSERT_TRUE(connections.Connect("a2", "127.0.0.1"));
  places.Busy(connections.Key("a1"));
  places.Busy(connections.Key("a2"));
  EXPECT_FALSE(connections.Admit("127.0.0.2"));
  places.Close(connections.Key("a1"));
  EXPECT_TRUE(connections.Admit("127.0.0.2"));
  EXPECT_EQ(std::vector<std::string>(), connections.ShutDown());
}

TEST(ConnectionPlaces, ARequestNotYetReadKeepsItsPlace)
{
  ConnectionPlaces places(10, 2);
  Connections connections(places);
  ASSERT_TRUE(connections.Connect("a1", "127.0.0.1"));
  ASSERT_TRUE(connections.Connect("a2", "127.0.0.1"));
  connections.Send("a1");
  ASSERT_TRUE(connections.Connect("a3", "127.0.0.1"));
  EXPECT_EQ(std::vector<std::string>({"a2"}), connections.ShutDown());
  connections.Send("a3");
  EXPECT_FALSE(connections.Connect("a4", "127.0.0.1"));
}

TEST(ConnectionPlaces, ASilentConnectionGoesBeforeOneWhoseRequestIsArriving)
{
  // Real TCP connections: the kernel's count tells which has spoken.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at = Address("127.0.0.1");
  ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof(at)));
  ASSERT_EQ(0, ::listen(listener, 8));
  socklen_t length = sizeof(at);
  ASSERT_EQ(0, ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length));
  std::vector<std::pair<int, int>> pairs;  // host's end, client's end
  for (int i = 0; i < 3; i++)
  {
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(0, ::connect(client, reinterpret_cast<sockaddr*>(&at), sizeof(at)));
    pairs.emplace_back(::accept(listener, nullptr, nullptr), client);
  }
  ConnectionPlaces places(10, 2);
  const sockaddr_in from = Address("127.0.0.1");
  auto key = [](int i) { return reinterpret_cast<MHD_Connection*>(static_cast<uintptr_t>(i + 1)); };
  auto shutDown = [&](int i)
  {
    char byte = 0;
    return ::recv(pairs[i].second, &byte, 1, MSG_DONTWAIT) == 0;
  };
  for (int i = 0; i < 2; i++)
  {
    ASSERT_TRUE(places.Admit(reinterpret_cast<const sockaddr*>(&from), sizeof(from)));
    places.Open(key(i), pairs[i].first, reinterpret_cast<const sockaddr*>(&from), sizeof(from));
  }
  // The older one's request is arriving: its first bytes, read already.
  ASSERT_EQ(4, ::send(pairs[0].second, "GET ", 4, 0));
  char read[4];
  ASSERT_EQ(4, ::recv(pairs[0].first, read, sizeof(read), MSG_WAITALL));
  ASSERT_TRUE(places.Admit(reinterpret_cast<const sockaddr*>(&from), sizeof(from)));
  EXPECT_FALSE(shutDown(0));
  EXPECT_TRUE(shutDown(1));
  // With no silent one left, the one whose request is arriving goes.
  places.Open(key(2), pairs[2].first, reinterpret_cast<const sockaddr*>(&from), sizeof(from));
  places.Busy(key(2));
  ASSERT_TRUE(places.Admit(reinterpret_cast<const sockaddr*>(&from), sizeof(from)));
  EXPECT_TRUE(shutDown(0));
  for (auto& pair : pairs)
  {
    ::close(pair.first);
    ::close(pair.second);
  }
  ::close(listener);
}
