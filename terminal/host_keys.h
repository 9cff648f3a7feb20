// The keys of the host backend: bytes read from standard input, decoded into key codes when
// it is a terminal, passed on unchanged when it is redirected, and queued until asked for.
#pragma once

#include <deque>
#include <optional>
#include <vector>

#include "console/backend.h"
#include "terminal/key_decoder.h"

class HostKeys {
 public:
  // `charset`: how a terminal's bytes 0x80-0xFF read, after the locale's codeset.
  HostKeys(int fd, bool terminal, KeyDecoder::Charset charset)
      : fd_(fd), terminal_(terminal), decoder_(charset) {}

  int Fd() const { return fd_; }
  bool Terminal() const { return terminal_; }
  // The input has nothing more to give (end of file, or a terminal that hung up).
  bool AtEnd() const { return atEnd_; }
  // Everything is used up: no key queued, nothing half decoded, and the input at its end.
  bool Exhausted() const { return atEnd_ && keys_.empty() && !decoder_.Pending(); }

  // Reads what one read(2) gives; call when poll says the input is readable.
  void ReadOnce(Nanos now);
  // Reads whatever is readable without waiting.
  void ReadAvailable(Nanos now);
  // Settles the decoder's timeouts by `now`.
  void Expire(Nanos now);
  // When the decoder must next be asked to settle, if anything is half decoded.
  std::optional<Nanos> Deadline() const;

  bool HasKey() const { return !keys_.empty(); }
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
};
