/*
 * Accepts connections on a domain socket and, on one background thread, drops, refuses or once
 * answers what they send, according to the mode. Bytes are gathered for each client until the
 * whole head has come, and for an IPP answer the first 8 bytes of the body too. The counters are
 * atomic because the test's thread reads them while the loop runs. A byte in the stop pipe ends
 * the loop, and the destructor joins the thread before it closes the descriptors.
 */
#include "support/stuck_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

struct Client {
  int fd;
  std::string received;
  bool continued = false;  // "100 Continue" sent
};

// The IPP answer to the request whose body starts at `body`: client-error-not-found, with the
// operation attributes every response has.
std::string NotFoundResponse(const std::string& request, std::size_t body) {
  // A list of characters, as a string literal would end at the zero byte.
  std::string ipp = {'\x02', '\x00', '\x04', '\x06'};  // version 2.0, status 0x0406
  // The id follows the version (2 bytes) and the operation (2 bytes), so the caller must have at
  // least 8 bytes of body.
  ipp += request.substr(body + 4, 4);                  // the request's request-id
  ipp += '\x01';                                       // operation attributes
  // Lengths are two bytes, high byte first: "utf-8" is preceded by 0x00 0x05.
  auto attribute = [&ipp](char tag, const std::string& name, const std::string& value) {
    ipp += tag;
    ipp += static_cast<char>(name.size() >> 8);
    ipp += static_cast<char>(name.size() & 0xff);
    ipp += name;
    ipp += static_cast<char>(value.size() >> 8);
    ipp += static_cast<char>(value.size() & 0xff);
    ipp += value;
  };
  attribute('\x47', "attributes-charset", "utf-8");
  attribute('\x48', "attributes-natural-language", "en");
  ipp += '\x03';  // end of attributes
  return "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: " +
         std::to_string(ipp.size()) + "\r\n\r\n" + ipp;
}

void SendAll(int fd, const std::string& text) {
  (void)!write(fd, text.data(), text.size());
}

}  // namespace

StuckServer::StuckServer(Mode mode) : mode_(mode), socket_(dir_.Path("cups.sock")) {
  listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
  if (listener_ < 0 ||
      bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 64) != 0 || pipe2(stopPipe_, O_CLOEXEC) != 0) {
    throw std::runtime_error("cannot listen on " + socket_ + ": " + std::strerror(errno));
  }
  thread_ = std::thread([this] { Serve(); });
}

StuckServer::~StuckServer() {
  if (stopPipe_[1] >= 0) {
    const char stop = 0;
    (void)!write(stopPipe_[1], &stop, 1);
  }
  if (thread_.joinable()) thread_.join();
  for (int fd : {listener_, stopPipe_[0], stopPipe_[1]}) {
    if (fd >= 0) close(fd);
  }
}

void StuckServer::Serve() {
  std::vector<Client> clients;
  for (;;) {
    std::vector<pollfd> fds = {{stopPipe_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    // Entry i of `fds` belongs to clients[i - 2]. A client accepted below goes to the end of the
    // list and is first polled on the next turn.
    for (const Client& c : clients) fds.push_back({c.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
    if (fds[0].revents) break;
    if (fds[1].revents & POLLIN) {
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        clients.push_back({fd, {}});
        ++connections_;
      }
    }
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      Client& c = clients[i - 2];
      char buffer[4096];
      const ssize_t n = read(c.fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(c.fd);
        // Only marked here: erasing it now would shift the clients that the remaining entries of
        // `fds` refer to.
        c.fd = -1;
        continue;
      }
      // Silent: what comes in is read and dropped, and nothing ever goes out.
      if (mode_ == Mode::Silent) continue;
      c.received.append(buffer, static_cast<std::size_t>(n));
      const std::size_t headEnd = c.received.find("\r\n\r\n");
      if (headEnd == std::string::npos) continue;
      if (mode_ == Mode::Busy) {
        SendAll(c.fd,
                "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: "
                "close\r\n\r\n");
        close(c.fd);
        c.fd = -1;
        continue;
      }
      // AnswerOnce: the first request gets its answer, the later ones nothing.
      if (answered_ > 0) continue;
      // When the text is missing, find() gives npos, which is not below `headEnd`. The head is
      // searched again after each read, so `continued` keeps the line from being sent twice.
      if (!c.continued && c.received.find("100-continue") < headEnd) {
        SendAll(c.fd, "HTTP/1.1 100 Continue\r\n\r\n");
        c.continued = true;
      }
      const std::size_t body = headEnd + 4;
      if (c.received.size() < body + 8) continue;
      SendAll(c.fd, NotFoundResponse(c.received, body));
      ++answered_;
    }
    // From the back, so that an erasure moves only clients already looked at.
    for (std::size_t k = clients.size(); k-- > 0;) {
      if (clients[k].fd < 0) clients.erase(clients.begin() + static_cast<long>(k));
    }
  }
  for (const Client& c : clients) close(c.fd);
}
