//===- bench/export/delay_proxy.h - TCP forwarding with a fixed delay ----===//
//
// TDelayProxy listens on a loopback port of its own and forwards every
// connection made to it to a server's TCP port, holding each piece of data
// for a fixed delay in either direction before passing it on, as a network
// between the exporter and its catalogue server would. It also counts the
// round trips its connections make: a client's sending after the server
// answered it begins a new one.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

class TDelayProxy {
public:
  TDelayProxy() = default;
  ~TDelayProxy();
  TDelayProxy(const TDelayProxy &) = delete;
  TDelayProxy &operator=(const TDelayProxy &) = delete;

  /// Starts forwarding to 127.0.0.1:ServerPort with Delay each way; false
  /// (and Error set) when the listening socket could not be made.
  bool Start(int ServerPort, std::chrono::microseconds Delay, std::string &Error);
  /// The loopback port the proxy listens on.
  int Port() const { return ListenPort; }
  /// Round trips of all connections so far.
  uint64_t RoundTrips() const { return Shared->Turns.load(); }

  struct TShared {
    std::atomic<uint64_t> Turns{0};
    std::atomic<bool> Stopping{false};
  };

private:
  int ListenFd = -1;
  int ListenPort = 0;
  std::shared_ptr<TShared> Shared = std::make_shared<TShared>();
};
