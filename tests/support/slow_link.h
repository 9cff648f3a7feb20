// A slow or broken link between the print service's clients and a scheduler: a proxy on a
// domain socket of its own that forwards every connection to the scheduler's socket. It can
// pass the scheduler's bytes on late (a server far away, or a slow line), hold back the
// requests of chosen IPP operations until the test lets them through (a link that stalls at a
// chosen moment of the exchange), hold back one operation's answer, or close a connection
// once a chosen request has reached the scheduler, so that its answer is lost.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "support/files.h"

class SlowLink {
 public:
  using Clock = std::chrono::steady_clock;

  // How late the scheduler's bytes come back.
  enum class Pace {
    // Each chunk the scheduler writes `delay` after it wrote it: a server far away.
    Latency,
    // Each chunk `delay` after the one before it went on (and no sooner than `delay` after it
    // came): a slow line, on which every chunk takes its time.
    EachChunk,
  };

  // What becomes of one connection, chosen as it is made (PlanConnections).
  struct ConnectionPlan {
    std::chrono::milliseconds delay{0};  // the link's pace, with this delay
    int loseAnswerOf = 0;  // its n-th request's answer is lost (see LoseAnswer); 0: none
  };

  // Forwards to the scheduler listening at `scheduler`, the scheduler's bytes `delay` late.
  explicit SlowLink(std::string scheduler,
                    std::chrono::milliseconds delay = std::chrono::milliseconds(0),
                    Pace pace = Pace::Latency);
  // Closes every connection and removes the socket.
  ~SlowLink();
  SlowLink(const SlowLink&) = delete;
  SlowLink& operator=(const SlowLink&) = delete;

  const std::string& Socket() const { return socket_; }

  // The requests of IPP operation `operation` (an ipp_op_t) wait at the link, from their
  // first byte, until Release lets them through. With `cut`, the client's side of the
  // connection closes as such a request begins to wait: what the client sent still reaches
  // the scheduler once it is let through, and its answer goes nowhere.
  void Hold(int operation, bool cut = false);
  // Lets the requests of `operation`, or of every held operation, through from now on.
  void Release(int operation);
  void Release();
  // A request of a held operation (of `operation`) is waiting.
  bool Holding() const;
  bool Holding(int operation) const;

  // The answer to the next request of `operation` is lost: as the scheduler begins to answer
  // (it has carried the request out), the link closes the client's connection.
  void LoseAnswer(int operation);
  // The answer to the next request of `operation` comes `extra` later than the link's pace
  // would bring it.
  void DelayAnswer(int operation, std::chrono::milliseconds extra);
  // Each connection made from now on follows what `choose` says of it, given its number
  // (from 1); the link's own delay and pace no longer apply to it.
  void PlanConnections(std::function<ConnectionPlan(int)> choose);

  // When the scheduler began to answer the first request of `operation`; none while it has
  // not.
  std::optional<Clock::time_point> Answered(int operation) const;
  // Answers lost so far.
  int AnswersLost() const;

 private:
  struct Link;
  void Serve();
  void Forward(Link& link);
  void TakeReply(Link& link, const std::string& bytes);
  void Wake();

  std::string scheduler_;
  std::chrono::milliseconds delay_;
  Pace pace_;
  TempDir dir_;
  std::string socket_;
  int listener_ = -1;
  int wakePipe_[2] = {-1, -1};
  mutable std::mutex mutex_;
  bool stopping_ = false;
  std::map<int, bool> held_;  // held operations, and whether their connection is cut
  std::map<int, bool> holding_;
  std::map<int, int> losing_;                          // answers still to lose, by operation
  std::map<int, std::chrono::milliseconds> delaying_;  // the next answer's extra delay
  std::function<ConnectionPlan(int)> plan_;
  int connections_ = 0;
  int lost_ = 0;
  std::map<int, Clock::time_point> answered_;
  std::thread thread_;
};
