//===- bench/export/delay_proxy.cpp - TCP forwarding with a fixed delay --===//
//
// One thread accepts; each connection has a reader and a writer thread per
// direction. The reader stamps each piece with the time it may leave and
// queues it; the writer sleeps until then and sends it. Pieces in flight do
// not wait for each other, so the delay is added once per direction however
// much data follows.
//
//===----------------------------------------------------------------------===//
#include "bench/export/delay_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct TPiece {
  Clock::time_point Due;
  std::vector<char> Bytes; // empty: the sender closed its side
};

// One direction of one connection.
struct TLane {
  std::mutex Lock;
  std::condition_variable Ready;
  std::deque<TPiece> Pieces;
};

// The turn state of one connection: which side sent last.
struct TConnection {
  std::atomic<int> LastSender{1}; // 0 client, 1 server (so the first send counts)
};

void NoDelay(int Fd) {
  int One = 1;
  setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &One, sizeof One);
}

void Reader(int From, std::shared_ptr<TLane> Lane, std::chrono::microseconds Delay,
            std::shared_ptr<TConnection> Conn, int Side,
            std::shared_ptr<TDelayProxy::TShared> Shared) {
  std::vector<char> Buffer(65536);
  for (;;) {
    ssize_t Got = ::recv(From, Buffer.data(), Buffer.size(), 0);
    TPiece Piece{Clock::now() + Delay, {}};
    if (Got > 0) {
      Piece.Bytes.assign(Buffer.data(), Buffer.data() + Got);
      if (Side == 0 && Conn->LastSender.exchange(0) == 1)
        ++Shared->Turns;
      else if (Side == 1)
        Conn->LastSender.store(1);
    }
    {
      std::lock_guard<std::mutex> Hold(Lane->Lock);
      Lane->Pieces.push_back(std::move(Piece));
    }
    Lane->Ready.notify_one();
    if (Got <= 0)
      return;
  }
}

void Writer(int To, std::shared_ptr<TLane> Lane) {
  for (;;) {
    TPiece Piece;
    {
      std::unique_lock<std::mutex> Hold(Lane->Lock);
      Lane->Ready.wait(Hold, [&] { return !Lane->Pieces.empty(); });
      Piece = std::move(Lane->Pieces.front());
      Lane->Pieces.pop_front();
    }
    std::this_thread::sleep_until(Piece.Due);
    if (Piece.Bytes.empty()) {
      ::shutdown(To, SHUT_WR);
      return;
    }
    size_t Sent = 0;
    while (Sent < Piece.Bytes.size()) {
      ssize_t N = ::send(To, Piece.Bytes.data() + Sent, Piece.Bytes.size() - Sent, MSG_NOSIGNAL);
      if (N <= 0)
        return;
      Sent += static_cast<size_t>(N);
    }
  }
}

int ConnectLoopback(int Port) {
  int Fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in Addr{};
  Addr.sin_family = AF_INET;
  Addr.sin_port = htons(static_cast<uint16_t>(Port));
  Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (Fd >= 0 && ::connect(Fd, reinterpret_cast<sockaddr *>(&Addr), sizeof Addr) == 0)
    return Fd;
  if (Fd >= 0)
    ::close(Fd);
  return -1;
}

// The connection's four threads end with it; they hold what they use.
void Forward(int Client, int ServerPort, std::chrono::microseconds Delay,
             std::shared_ptr<TDelayProxy::TShared> Shared) {
  int Server = ConnectLoopback(ServerPort);
  if (Server < 0) {
    ::close(Client);
    return;
  }
  NoDelay(Client);
  NoDelay(Server);
  auto Conn = std::make_shared<TConnection>();
  auto Up = std::make_shared<TLane>(), Down = std::make_shared<TLane>();
  std::thread(Reader, Client, Up, Delay, Conn, 0, Shared).detach();
  std::thread(Reader, Server, Down, Delay, Conn, 1, Shared).detach();
  std::thread(Writer, Server, Up).detach();
  std::thread(Writer, Client, Down).detach();
}

} // namespace

TDelayProxy::~TDelayProxy() {
  Shared->Stopping = true;
  if (ListenFd >= 0)
    ::shutdown(ListenFd, SHUT_RDWR), ::close(ListenFd);
}

bool TDelayProxy::Start(int ServerPort, std::chrono::microseconds Delay, std::string &Error) {
  ListenFd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in Addr{};
  Addr.sin_family = AF_INET;
  Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Length = sizeof Addr;
  if (ListenFd < 0 || ::bind(ListenFd, reinterpret_cast<sockaddr *>(&Addr), sizeof Addr) != 0 ||
      ::listen(ListenFd, 16) != 0 ||
      ::getsockname(ListenFd, reinterpret_cast<sockaddr *>(&Addr), &Length) != 0) {
    Error = std::string("delay proxy: ") + std::strerror(errno);
    return false;
  }
  ListenPort = ntohs(Addr.sin_port);
  int Fd = ListenFd;
  std::shared_ptr<TShared> State = Shared;
  std::thread([Fd, ServerPort, Delay, State] {
    while (!State->Stopping) {
      int Client = ::accept(Fd, nullptr, nullptr);
      if (Client < 0)
        return;
      Forward(Client, ServerPort, Delay, State);
    }
  }).detach();
  return true;
}
