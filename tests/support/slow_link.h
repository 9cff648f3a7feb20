// A slow link between the print service's clients and a scheduler: a proxy on a domain socket
// of its own that forwards every connection to the scheduler's socket, holds each reply back
// for a while before passing it on, and can hold back the requests of one IPP operation until
// the test lets them through (a link that stalls at a chosen moment of the exchange).
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "support/files.h"

class SlowLink {
 public:
  using Clock = std::chrono::steady_clock;

  // Forwards to the scheduler listening at `scheduler`, each reply `replyDelay` late.
  explicit SlowLink(std::string scheduler,
                    std::chrono::milliseconds replyDelay = std::chrono::milliseconds(0));
  // Closes every connection and removes the socket.
  ~SlowLink();
  SlowLink(const SlowLink&) = delete;
  SlowLink& operator=(const SlowLink&) = delete;

  const std::string& Socket() const { return socket_; }

  // The requests of IPP operation `operation` (an ipp_op_t) wait at the link, from their
  // first byte, until Release() lets them and every later one through.
  void Hold(int operation);
  void Release();
  // A request of the held operation is waiting.
  bool Holding() const;
  // When the scheduler began to answer the first request of `operation`; none while it has
  // not.
  std::optional<Clock::time_point> Answered(int operation) const;

 private:
  struct Link;
  void Serve();
  void Forward(Link& link);
  void TakeReply(Link& link, const std::string& bytes);
  void Wake();

  std::string scheduler_;
  std::chrono::milliseconds replyDelay_;
  TempDir dir_;
  std::string socket_;
  int listener_ = -1;
  int wakePipe_[2] = {-1, -1};
  mutable std::mutex mutex_;
  bool stopping_ = false;
  int held_ = -1;
  bool holding_ = false;
  std::map<int, Clock::time_point> answered_;
  std::thread thread_;
};
