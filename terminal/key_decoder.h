// Turns the bytes a terminal sends for keystrokes into the console's key codes. Pure code:
// it is fed bytes and the time they arrived, and asked to settle what has timed out.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "console/backend.h"
#include "terminal/cp437.h"

class KeyDecoder {
 public:
  // How bytes 0x80-0xFF are read; the caller picks after the locale's codeset.
  enum class Charset {
    Utf8,    // the codeset is UTF-8: characters of one to four bytes
    Latin1,  // any other codeset: every byte is one ISO 8859-1 character
  };

  explicit KeyDecoder(Charset charset = Charset::Utf8) : charset_(charset) {}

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
  // Forgets anything partly received; the charset stays.
  void Reset();

 private:
  enum class State {
    Ground,
    Escape,         // ESC
    EscapeEscape,   // ESC ESC: Escape, or the Alt prefix of a sequence
    Csi,            // ESC [
    Ss3,            // ESC O
    LinuxFunction,  // ESC [ [
    Mouse,          // ESC [ M and its three raw bytes
    Utf8,           // a multi-byte UTF-8 character, lead byte seen
  };
  // A longer parameter string belongs to no key; the sequence is still read whole.
  static constexpr int MaxParams = 16;

  void Start(std::uint8_t byte, std::vector<int>& keys);
  void AfterEscape(std::uint8_t byte, std::vector<int>& keys);
  void AfterEscapeEscape(std::uint8_t byte, std::vector<int>& keys);
  void InCsi(std::uint8_t byte, std::vector<int>& keys);
  void InSs3(std::uint8_t byte, std::vector<int>& keys);
  void InLinuxFunction(std::uint8_t byte, std::vector<int>& keys);
  void InMouse();
  void InUtf8(std::uint8_t byte, std::vector<int>& keys);
  void StartUtf8(std::uint8_t byte);
  void FinishUtf8(std::vector<int>& keys);
  void FinishCsi(std::uint8_t final, std::vector<int>& keys);
  void FinishSs3(std::uint8_t final, std::vector<int>& keys);
  void BeginSequence(State state, bool alt);
  void AddParam(std::uint8_t byte);
  bool ParamsAreNumbers() const;

  Charset charset_;
  State state_ = State::Ground;
  Nanos lastByte_ = 0;
  // The sequence came with an ESC in front: Alt, as some terminals send it.
  bool alt_ = false;
  std::array<std::uint8_t, MaxParams> params_{};
  int paramLength_ = 0;
  // The parameters were too long for any key.
  bool malformed_ = false;
  bool intermediate_ = false;
  int mouseRemaining_ = 0;
  int utf8Remaining_ = 0;
  int utf8Length_ = 0;
  std::uint32_t utf8Code_ = 0;
};
