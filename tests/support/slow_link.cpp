/*
 * Runs a proxy between clients and a scheduler on Unix domain sockets, with one thread that polls
 * the descriptors. Client bytes gather in a link's pending buffer, where Forward cuts them into
 * requests and notes in asked how the answer is to be treated. Scheduler bytes go to TakeReply,
 * which matches answers to those notes in order and queues the bytes with the time they are due.
 * The public methods share maps and counters with that thread under mutex_, while the Link objects
 * belong to the thread alone.
 */
#include "support/slow_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <deque>
#include <list>
#include <stdexcept>
#include <vector>

namespace {

sockaddr_un AddressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

// Keeps sending because send may take only part of the data. An error ends it without a report,
// and MSG_NOSIGNAL makes a closed peer such an error instead of a SIGPIPE.
void SendAll(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
}

// The Content-Length of a request's head; none when it has none (a chunked body).
std::optional<std::size_t> ContentLength(const std::string& head) {
  std::string lower(head.size(), '\0');
  std::transform(head.begin(), head.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The leading line break ties the match to the start of a header line. The 17 characters of the
  // pattern are skipped: from "Content-Length: 120" strtoul starts at the blank and gives 120. The
  // lowercase copy has the same length, so the offset holds in head too.
  const std::size_t at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return std::nullopt;
  return std::strtoul(head.c_str() + at + 17, nullptr, 10);
}

}  // namespace

// One client's connection and the link's own connection to the scheduler for it. Requests
// are followed by their Content-Length, so that each one's operation is known from the first
// bytes of its IPP message; a request sent in chunks is passed on as it comes.
struct SlowLink::Link {
  // A request passed on to the scheduler, whose answer is still to come.
  struct Asked {
    int operation = -1;
    bool lose = false;
    std::chrono::milliseconds extra{0};
  };

  int client = -1;  // -1 once the link has closed it
  int server = -1;
  std::chrono::milliseconds delay{0};
  int loseAnswerOf = 0;
  int requests = 0;
  std::string pending;  // from the client, not yet passed on
  bool inBody = false;
  // Set for good once a head has no Content-Length: the end of that body is not known, so what
  // follows on the connection is passed on unread, and holds no longer apply to it.
  bool opaque = false;
  std::size_t bodyLeft = 0;
  std::deque<Asked> asked;
  std::chrono::milliseconds extra{0};  // of the answer coming now
  std::deque<std::pair<Clock::time_point, std::string>> replies;
  Clock::time_point lastOut{};  // when the last chunk queued goes on
  bool clientDone = false;
  bool serverDone = false;
  bool shutDown = false;

  // Leaves pending alone, so that what the client sent can still go on, but drops replies that
  // nobody can take. It may be called again, as the -1 keeps the descriptor from being closed
  // twice.
  void CloseClient() {
    if (client >= 0) close(client);
    client = -1;
    clientDone = true;
    replies.clear();
  }
};

SlowLink::SlowLink(std::string scheduler, std::chrono::milliseconds delay, Pace pace)
    : scheduler_(std::move(scheduler)),
      delay_(delay),
      pace_(pace),
      socket_(dir_.Path("link.sock")) {
  listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = AddressOf(socket_);
  if (listener_ < 0 ||
      bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 64) != 0 || pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error("cannot listen on " + socket_ + ": " + std::strerror(errno));
  }
  thread_ = std::thread([this] { Serve(); });
}

SlowLink::~SlowLink() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  // The thread must wake, see stopping_ and end before the descriptors it polls are closed.
  Wake();
  if (thread_.joinable()) thread_.join();
  for (int fd : {listener_, wakePipe_[0], wakePipe_[1]}) {
    if (fd >= 0) close(fd);
  }
}

// The pipe does not block: when it is full the byte is lost, but those already there wake the
// thread just as well.
void SlowLink::Wake() {
  (void)!write(wakePipe_[1], "", 1);
}

void SlowLink::Hold(int operation, bool cut) {
  std::lock_guard<std::mutex> lock(mutex_);
  held_[operation] = cut;
}

void SlowLink::Release(int operation) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.erase(operation);
    holding_.erase(operation);
  }
  Wake();
}

void SlowLink::Release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.clear();
    holding_.clear();
  }
  Wake();
}

bool SlowLink::Holding() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !holding_.empty();
}

bool SlowLink::Holding(int operation) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return holding_.count(operation) > 0;
}

void SlowLink::LoseAnswer(int operation) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Calls add up: two of them lose the answers to the next two requests.
  ++losing_[operation];
}

void SlowLink::DelayAnswer(int operation, std::chrono::milliseconds extra) {
  std::lock_guard<std::mutex> lock(mutex_);
  delaying_[operation] = extra;
}

void SlowLink::PlanConnections(std::function<ConnectionPlan(int)> choose) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Serve calls choose on the proxy thread with mutex_ held, so choose must not call methods of
  // this object that lock it.
  plan_ = std::move(choose);
}

std::optional<SlowLink::Clock::time_point> SlowLink::Answered(int operation) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = answered_.find(operation);
  if (found == answered_.end()) return std::nullopt;
  return found->second;
}

int SlowLink::AnswersLost() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lost_;
}

// Sends on what may go from the front of pending and stops at an incomplete head or a held
// request, which stays there. Serve calls it in each round, so new bytes or a release let it go
// further.
void SlowLink::Forward(Link& link) {
  while (!link.pending.empty()) {
    if (link.opaque || link.inBody) {
      // With 100 bytes of body left and 150 pending, 100 go on and the other 50 are read as the
      // next head.
      const std::size_t n =
          link.opaque ? link.pending.size() : std::min(link.bodyLeft, link.pending.size());
      SendAll(link.server, link.pending.data(), n);
      link.pending.erase(0, n);
      link.bodyLeft -= link.opaque ? 0 : n;
      if (!link.opaque && link.bodyLeft == 0) link.inBody = false;
      continue;
    }
    const std::size_t headEnd = link.pending.find("\r\n\r\n");
    if (headEnd == std::string::npos) return;
    const std::size_t bodyStart = headEnd + 4;
    const std::optional<std::size_t> length = ContentLength(link.pending.substr(0, bodyStart));
    if (!length) {
      link.opaque = true;
      continue;
    }
    // The IPP message starts with its version (2 bytes) and its operation (2 bytes).
    if (*length >= 4 && link.pending.size() < bodyStart + 4) return;
    // The bytes 02 00 00 0B give operation 11. The casts keep a byte above 127 from turning
    // negative.
    const int operation = *length >= 4
                              ? (static_cast<unsigned char>(link.pending[bodyStart + 2]) << 8) |
                                    static_cast<unsigned char>(link.pending[bodyStart + 3])
                              : -1;
    Link::Asked asked;
    asked.operation = operation;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto held = held_.find(operation);
      if (operation >= 0 && held != held_.end()) {
        holding_[operation] = true;
        if (held->second) link.CloseClient();
        // Nothing has been sent or erased, so requests behind this one on the connection wait as
        // well.
        return;
      }
      auto losing = losing_.find(operation);
      if (losing != losing_.end() && losing->second > 0) {
        asked.lose = true;
        --losing->second;
      }
      const auto delaying = delaying_.find(operation);
      if (delaying != delaying_.end()) {
        asked.extra = delaying->second;
        delaying_.erase(delaying);
      }
    }
    asked.lose = asked.lose || ++link.requests == link.loseAnswerOf;
    link.asked.push_back(asked);
    SendAll(link.server, link.pending.data(), bodyStart);
    link.pending.erase(0, bodyStart);
    link.inBody = *length > 0;
    link.bodyLeft = *length;
  }
}

void SlowLink::TakeReply(Link& link, const std::string& bytes) {
  // A status line other than "100 Continue" begins the answer to the request.
  for (std::size_t at = bytes.find("HTTP/1."); at != std::string::npos;
       at = bytes.find("HTTP/1.", at + 1)) {
    // In "HTTP/1.1 100 Continue" the status follows 8 characters. Such an interim answer takes no
    // entry from asked, or the real one would be matched to the next request.
    if (bytes.compare(at + 8, 5, " 100 ") == 0 || link.asked.empty()) continue;
    const Link::Asked asked = link.asked.front();
    link.asked.pop_front();
    link.extra = asked.extra;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // emplace keeps the first time, so later answers to the operation do not move it.
      answered_.emplace(asked.operation, Clock::now());
      if (asked.lose) ++lost_;
    }
    if (asked.lose) link.CloseClient();
  }
  if (link.client < 0) return;
  const auto now = Clock::now();
  Clock::time_point out = pace_ == Pace::EachChunk && link.lastOut > now ? link.lastOut : now;
  // With a delay of 100 ms and chunks read at 0 and 10 ms, Latency gives 100 and 110, EachChunk
  // 100 and 200. The maximum keeps the order when an extra ends: after a chunk due at 500, the
  // next cannot go earlier.
  out = std::max(out + link.delay + link.extra, link.lastOut);
  link.lastOut = out;
  link.replies.emplace_back(out, bytes);
}

void SlowLink::Serve() {
  // A list, since owners holds pointers to links while a new one is added.
  std::list<Link> links;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) break;
    }
    int timeout = -1;
    const auto now = Clock::now();
    for (const Link& link : links) {
      if (link.replies.empty()) continue;
      // Rounded up, as a wait cut to whole milliseconds would end poll too early. The first reply
      // is enough, because due times do not go down within a link.
      const auto wait =
          std::chrono::ceil<std::chrono::milliseconds>(link.replies.front().first - now);
      const int ms = static_cast<int>(std::max<long long>(0, wait.count()));
      timeout = timeout < 0 ? ms : std::min(timeout, ms);
    }
    std::vector<pollfd> fds = {{wakePipe_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    std::vector<std::pair<Link*, bool>> owners;  // the link, and whether the fd is its client
    for (Link& link : links) {
      // A side at its end is left out, or poll would return at once in every round.
      if (!link.clientDone) {
        fds.push_back({link.client, POLLIN, 0});
        owners.emplace_back(&link, true);
      }
      if (!link.serverDone) {
        fds.push_back({link.server, POLLIN, 0});
        owners.emplace_back(&link, false);
      }
    }
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
    if (fds[0].revents) {
      char drained[64];
      while (read(wakePipe_[0], drained, sizeof drained) > 0) {
      }
    }
    if (fds[1].revents & POLLIN) {
      const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const sockaddr_un address = AddressOf(scheduler_);
      if (client >= 0 && server >= 0 &&
          connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        Link link;
        link.client = client;
        link.server = server;
        link.delay = delay_;
        std::lock_guard<std::mutex> lock(mutex_);
        ++connections_;
        if (plan_) {
          const ConnectionPlan plan = plan_(connections_);
          link.delay = plan.delay;
          link.loseAnswerOf = plan.loseAnswerOf;
        }
        links.push_back(std::move(link));
      } else {
        if (client >= 0) close(client);
        if (server >= 0) close(server);
      }
    }
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      Link& link = *owners[i - 2].first;
      const bool fromClient = owners[i - 2].second;
      // Closed by the link while it was being polled.
      if (fromClient && link.client < 0) continue;
      char buffer[65536];
      const ssize_t n = read(fromClient ? link.client : link.server, buffer, sizeof buffer);
      if (n <= 0) {
        (fromClient ? link.clientDone : link.serverDone) = true;
        continue;
      }
      if (fromClient) {
        link.pending.append(buffer, static_cast<std::size_t>(n));
      } else {
        TakeReply(link, std::string(buffer, static_cast<std::size_t>(n)));
      }
    }
    const auto then = Clock::now();
    for (auto it = links.begin(); it != links.end();) {
      Link& link = *it;
      Forward(link);
      // What the client sent goes on even once it has gone, as it would over a real link.
      if (link.clientDone && link.pending.empty() && !link.shutDown) {
        // A half close: the scheduler learns that no more requests come, while its answers can
        // still be read.
        shutdown(link.server, SHUT_WR);
        link.shutDown = true;
      }
      while (!link.replies.empty() && link.replies.front().first <= then) {
        SendAll(link.client, link.replies.front().second.data(),
                link.replies.front().second.size());
        link.replies.pop_front();
      }
      // A client that is still there with a request waiting keeps the link, even when the
      // scheduler has closed its side.
      if (link.serverDone && link.replies.empty() && (link.clientDone || link.pending.empty())) {
        link.CloseClient();
        close(link.server);
        it = links.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (Link& link : links) {
    link.CloseClient();
    close(link.server);
  }
}
