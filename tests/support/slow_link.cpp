/*
 * Runs a proxy between clients and a scheduler on one background thread, which keeps a list of
 * links, one for each accepted connection. Each turn of its poll loop reads from the ends that are
 * ready, adding client bytes to a link's `pending` text and scheduler bytes to a queue of timed
 * replies, then walks the links and passes on whatever may go. Requests are cut at the ends of
 * head and body, so that one can be stopped before its first byte reaches the scheduler. The
 * test's thread shares the held operation, the answer times and the flags with the loop under
 * `mutex_`.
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

// One send() on a stream socket may take only part of the data, hence the loop. MSG_NOSIGNAL turns
// a write to a closed peer into an error, where SIGPIPE would end the test program. On an error
// the rest is dropped and the caller is not told.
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
  const std::size_t at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return std::nullopt;
  // `lower` is as long as `head`, so the offset fits both. The 17 skips the line break (2) and
  // "content-length:" (15); strtoul passes over the blank and stops at the line's end, so
  // "Content-Length: 120" gives 120.
  return std::strtoul(head.c_str() + at + 17, nullptr, 10);
}

}  // namespace

// One client's connection and the link's own connection to the scheduler for it. Requests
// are followed by their Content-Length, so that each one's operation is known from the first
// bytes of its IPP message; a request sent in chunks is passed on as it comes.
struct SlowLink::Link {
  int client = -1;
  int server = -1;
  std::string pending;  // from the client, not yet passed on
  bool inBody = false;
  // Set for good by the first request without a length: from then on the link can neither hold nor
  // time an operation.
  bool opaque = false;
  std::size_t bodyLeft = 0;
  // -1 when no answer is awaited or its time has already been taken.
  int answering = -1;  // the operation of the request the scheduler answers next
  // Each piece with the time it is due. The delay is the same for all, so the front is due first.
  std::deque<std::pair<Clock::time_point, std::string>> replies;
  bool clientDone = false;
  bool serverDone = false;
  bool shutDown = false;
};

SlowLink::SlowLink(std::string scheduler, std::chrono::milliseconds replyDelay)
    : scheduler_(std::move(scheduler)), replyDelay_(replyDelay), socket_(dir_.Path("link.sock")) {
  listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = AddressOf(socket_);
  if (listener_ < 0 ||
      bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 64) != 0 || pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error("cannot listen on " + socket_ + ": " + std::strerror(errno));
  }
  // Started last, since Serve() uses the listener and the wake pipe at once.
  thread_ = std::thread([this] { Serve(); });
}

SlowLink::~SlowLink() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  Wake();
  // The thread polls these descriptors, so it must have ended before they are closed.
  if (thread_.joinable()) thread_.join();
  for (int fd : {listener_, wakePipe_[0], wakePipe_[1]}) {
    if (fd >= 0) close(fd);
  }
}

// The pipe does not block: when it is full the write fails, and the bytes already in it wake the
// loop just as well.
void SlowLink::Wake() {
  (void)!write(wakePipe_[1], "", 1);
}

void SlowLink::Hold(int operation) {
  std::lock_guard<std::mutex> lock(mutex_);
  held_ = operation;
}

void SlowLink::Release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = -1;
    holding_ = false;
  }
  // A held request causes no activity on any descriptor, so without this the loop could sleep on
  // in poll() with the request still waiting.
  Wake();
}

bool SlowLink::Holding() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return holding_;
}

std::optional<SlowLink::Clock::time_point> SlowLink::Answered(int operation) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = answered_.find(operation);
  if (found == answered_.end()) return std::nullopt;
  return found->second;
}

// Works through `pending` as head, body, next head, and returns when it needs more bytes or meets
// the held operation. What it leaves in `pending` is looked at again on the next turn of the loop.
void SlowLink::Forward(Link& link) {
  while (!link.pending.empty()) {
    if (link.opaque || link.inBody) {
      // Stops at the end of the body: with 10 bytes left of it and 25 pending, 10 go out and 15
      // stay to be read as the next head.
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
    // Big-endian: the bytes 0x40 0x01 give 0x4001. The casts keep a byte of 0x80 or more from
    // turning negative. A body under 4 bytes has no operation, and -1 never matches a held one.
    const int operation = *length >= 4
                              ? (static_cast<unsigned char>(link.pending[bodyStart + 2]) << 8) |
                                    static_cast<unsigned char>(link.pending[bodyStart + 3])
                              : -1;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (operation >= 0 && operation == held_) {
        holding_ = true;
        return;
      }
    }
    link.answering = operation;
    SendAll(link.server, link.pending.data(), bodyStart);
    link.pending.erase(0, bodyStart);
    link.inBody = *length > 0;
    link.bodyLeft = *length;
  }
}

void SlowLink::TakeReply(Link& link, const std::string& bytes) {
  // A status line other than "100 Continue" is the answer to the request.
  for (std::size_t at = bytes.find("HTTP/1."); at != std::string::npos;
       at = bytes.find("HTTP/1.", at + 1)) {
    // "HTTP/1." is 7 characters and the minor version one more, so the status code with its blanks
    // starts at offset 8.
    if (bytes.compare(at + 8, 5, " 100 ") == 0 || link.answering < 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    // emplace() leaves an existing entry alone, so the time of the operation's first answer stays.
    // It is the arrival at the link, before the delay.
    answered_.emplace(link.answering, Clock::now());
    link.answering = -1;
  }
  link.replies.emplace_back(Clock::now() + replyDelay_, bytes);
}

void SlowLink::Serve() {
  // A list, because `owners` keeps pointers to its links while a new one is appended in the same
  // turn.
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
      // Rounded up: with 0.4 ms left, a timeout of 0 would make the loop spin until the reply is
      // due.
      const auto wait =
          std::chrono::ceil<std::chrono::milliseconds>(link.replies.front().first - now);
      const int ms = static_cast<int>(std::max<long long>(0, wait.count()));
      timeout = timeout < 0 ? ms : std::min(timeout, ms);
    }
    std::vector<pollfd> fds = {{wakePipe_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    std::vector<std::pair<Link*, bool>> owners;  // the link, and whether the fd is its client
    for (Link& link : links) {
      // An end that has finished is left out, as poll() would report it again at once on every
      // turn.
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
        shutdown(link.server, SHUT_WR);
        link.shutDown = true;
      }
      while (!link.replies.empty() && link.replies.front().first <= then) {
        SendAll(link.client, link.replies.front().second.data(),
                link.replies.front().second.size());
        link.replies.pop_front();
      }
      // The link goes once the scheduler has closed and its replies are delivered, unless a client
      // that is still there has bytes pending.
      if (link.serverDone && link.replies.empty() && (link.clientDone || link.pending.empty())) {
        close(link.client);
        close(link.server);
        it = links.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (Link& link : links) {
    close(link.client);
    close(link.server);
  }
}
