// A print service on a domain socket that is there but of no use: it accepts connections and
// then never answers (Silent), answers every request with "503 Service Unavailable" (Busy),
// or answers the first IPP request with client-error-not-found and nothing after it
// (AnswerOnce: a scheduler that hangs between two requests).
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "support/files.h"

class StuckServer {
 public:
  enum class Mode { Silent, Busy, AnswerOnce };

  explicit StuckServer(Mode mode);
  // Closes every connection and removes the socket.
  ~StuckServer();
  StuckServer(const StuckServer&) = delete;
  StuckServer& operator=(const StuckServer&) = delete;

  const std::string& Socket() const { return socket_; }
  // Connections accepted so far.
  int Connections() const { return connections_; }
  // IPP requests answered so far (AnswerOnce).
  int Answered() const { return answered_; }

 private:
  void Serve();

  Mode mode_;
  TempDir dir_;
  std::string socket_;
  int listener_ = -1;
  int stopPipe_[2] = {-1, -1};
  std::atomic<int> connections_{0};
  std::atomic<int> answered_{0};
  std::thread thread_;
};
