// The keys of the host backend: bytes read from standard input, decoded into key codes when
// it is a terminal, passed on unchanged when it is redirected, and queued until asked for.
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <optional>
#include <vector>

#include "console/backend.h"
#include "terminal/key_decoder.h"

// At most this many keys wait in the queue, like a keyboard buffer: what is typed beyond it
// is dropped until there is room, so memory stays flat whatever is pasted. Redirected input
// is never dropped: it is read only when there is room for it.
inline constexpr std::size_t KeyQueueCapacity = 4096;

class HostKeys {
 public:
  // `charset`: how a terminal's bytes 0x80-0xFF read, after the locale's codeset. An input
  // that cannot be read ends the run (ExitForInputFailure), at once when it is open for
  // writing only and otherwise at the read that fails.
  HostKeys(int fd, bool terminal, KeyDecoder::Charset charset);

  int Fd() const { return fd_; }
  bool Terminal() const { return terminal_; }
  // The input has nothing more to give (end of file, or a terminal that hung up).
  bool AtEnd() const { return atEnd_; }
  // Reading the input now would take something: it is not at its end, and it is a terminal
  // (whose keys beyond the queue's capacity are dropped) or there is room in the queue.
  bool WantsInput() const { return !atEnd_ && (terminal_ || keys_.size() < KeyQueueCapacity); }
  // Everything is used up: no key queued, nothing half decoded, and the input at its end.
  bool Exhausted() const { return atEnd_ && keys_.empty() && !decoder_.Pending(); }

  // Reads what one read(2) gives; call when poll says the input is readable. Redirected
  // input is not read while the queue is full.
  void ReadOnce(Nanos now);
  // Reads whatever is readable without waiting.
  void ReadAvailable(Nanos now);
  // Settles the decoder's timeouts by `now`.
  void Expire(Nanos now);
  // When the decoder must next be asked to settle, if anything is half decoded.
  std::optional<Nanos> Deadline() const;

  bool HasKey() const { return !keys_.empty(); }
  std::size_t Queued() const { return keys_.size(); }
  // Whether `key` is among the `newest` keys queued last.
  bool AmongNewest(int key, std::size_t newest) const {
    const auto from = keys_.end() - static_cast<std::ptrdiff_t>(std::min(newest, keys_.size()));
    return std::find(from, keys_.end(), key) != keys_.end();
  }
  int TakeKey();
  void Discard();
  // How many bytes have arrived since the start: a pause ends when this grows.
  long Arrived() const { return arrived_; }

 private:
  int fd_;
  bool terminal_;
  bool atEnd_ = false;
  long arrived_ = 0;
  KeyDecoder decoder_;
  std::deque<int> keys_;
  std::vector<int> decoded_;

  // Queues as many of `decoded_` as there is room for.
  void QueueDecoded();
};
