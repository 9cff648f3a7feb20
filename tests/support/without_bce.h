// What a terminal without background-colour erase (bce) would show of a program's bytes, for a
// terminal emulator that erases in the background set, as libvterm does: every erase, and
// every scroll that brings in a blank row, is made to fill in the terminal's own background.
#pragma once

#include <string>
#include <string_view>

class WithoutBackgroundErase {
 public:
  // The bytes as a terminal without bce takes them; the state carries over between calls.
  std::string Filter(std::string_view bytes);

 private:
  void EndSequence(char final);
  void TakeSgr();

  enum class State { Ground, Escape, Csi };
  State state_ = State::Ground;
  std::string params_;    // of the CSI under way
  std::string sequence_;  // the CSI or ESC sequence under way
  std::string out_;
  std::string background_ = "49";  // the SGR code of the background set
};
