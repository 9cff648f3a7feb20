// Turns the bytes a terminal sends for keystrokes into the console's key codes. Pure code:
// it is fed bytes and the time they arrived, and asked to settle what has timed out.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "console/backend.h"

class KeyDecoder {
 public:
  // A lone ESC with nothing after it for this long is the Escape key.
  static constexpr Nanos EscapeWait = 50'000'000;
  // A sequence left incomplete for this long is dropped whole.
  static constexpr Nanos SequenceWait = 300'000'000;

  // Feeds one byte that arrived at `now`; appends the keys it completes (codes 0-255).
  void Feed(std::uint8_t byte, Nanos now, std::vector<int>& keys);
  // Settles whatever has waited long enough by `now`; appends the keys that gives.
  void Expire(Nanos now, std::vector<int>& keys);
  // When Expire must next be called, if anything is pending.
  std::optional<Nanos> Deadline() const;
  // True while a sequence or character is partly received.
  bool Pending() const;
  // Forgets anything partly received.
  void Reset();

 private:
  // Implementation state is the decoder's own business.
  enum class State { Ground, Escape, Csi, Ss3, LinuxFunction, Utf8 };
  State state_ = State::Ground;
  std::vector<std::uint8_t> buffer_;
  Nanos started_ = 0;
  int utf8Remaining_ = 0;
  std::uint32_t utf8Code_ = 0;
};

// The code page 437 character for a Unicode code point, or 0 when it has none.
int Cp437FromUnicode(std::uint32_t codePoint);
// The Unicode code point of a code page 437 character (0 is shown as a space).
std::uint32_t UnicodeFromCp437(std::uint8_t code);
