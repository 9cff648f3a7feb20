#include "terminal/host_keys.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "terminal/output_writer.h"

HostKeys::HostKeys(int fd, bool terminal, KeyDecoder::Charset charset)
    : fd_(fd), terminal_(terminal), decoder_(charset) {
  // Such an input would never be readable, and the program would wait for it for ever.
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_ACCMODE) == O_WRONLY) ExitForInputFailure(EBADF);
}

void HostKeys::ReadOnce(Nanos now) {
  if (atEnd_) return;
  unsigned char buffer[512];
  std::size_t wanted = sizeof buffer;
  if (!terminal_) {
    wanted = std::min(wanted, KeyQueueCapacity - std::min(KeyQueueCapacity, keys_.size()));
    if (wanted == 0) return;
  }
  const ssize_t n = read(fd_, buffer, wanted);
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
  // A terminal that is gone (EIO) sends no more keys, as the end of a file does; any other
  // failure is no end of the keys and must not pass for one.
  if (n < 0 && !(terminal_ && errno == EIO)) ExitForInputFailure(errno);
  if (n <= 0) {
    atEnd_ = true;
    return;
  }
  arrived_ += n;
  if (!terminal_) {
    keys_.insert(keys_.end(), buffer, buffer + n);
    return;
  }
  decoded_.clear();
  decoder_.Expire(now, decoded_);
  for (ssize_t i = 0; i < n; ++i) decoder_.Feed(buffer[i], now, decoded_);
  QueueDecoded();
}

void HostKeys::QueueDecoded() {
  const std::size_t room = KeyQueueCapacity - std::min(KeyQueueCapacity, keys_.size());
  const std::size_t taken = std::min(room, decoded_.size());
  keys_.insert(keys_.end(), decoded_.begin(), decoded_.begin() + static_cast<long>(taken));
}

void HostKeys::ReadAvailable(Nanos now) {
  while (!atEnd_) {
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, 0) <= 0 || ready.revents == 0) return;
    const long before = arrived_;
    ReadOnce(now);
    if (arrived_ == before) return;
  }
}

void HostKeys::Expire(Nanos now) {
  if (!terminal_) return;
  decoded_.clear();
  decoder_.Expire(now, decoded_);
  QueueDecoded();
}

std::optional<Nanos> HostKeys::Deadline() const {
  if (!terminal_) return std::nullopt;
  return decoder_.Deadline();
}

int HostKeys::TakeKey() {
  const int key = keys_.front();
  keys_.pop_front();
  return key;
}

void HostKeys::Discard() {
  keys_.clear();
  decoder_.Reset();
}
