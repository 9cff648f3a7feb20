#include "support/without_bce.h"

#include <cstdlib>

namespace {

// Erases and scrolls in ECMA-48: they fill cells in the background on a terminal with bce.
bool CsiFills(char final) {
  switch (final) {
    case 'J':  // ED
    case 'K':  // EL
    case 'X':  // ECH
    case 'L':  // IL
    case 'M':  // DL
    case '@':  // ICH
    case 'S':  // SU
    case 'T':  // SD
      return true;
    default:
      return false;
  }
}

bool EscapeFills(char final) {
  return final == 'D' || final == 'M' || final == 'E';  // IND, RI, NEL
}

}  // namespace

std::string WithoutBackgroundErase::Filter(std::string_view bytes) {
  out_.clear();
  for (char c : bytes) {
    switch (state_) {
      case State::Ground:
        if (c == '\x1b') {
          state_ = State::Escape;
          sequence_ = c;
        } else if (c == '\n' || c == '\v' || c == '\f') {
          // A line feed at the bottom scrolls a blank row in.
          out_ += "\x1b[49m";
          out_ += c;
          out_ += "\x1b[" + background_ + "m";
        } else {
          out_ += c;
        }
        break;
      case State::Escape:
        sequence_ += c;
        if (c == '[') {
          state_ = State::Csi;
          params_.clear();
        } else {
          state_ = State::Ground;
          if (EscapeFills(c))
            out_ += "\x1b[49m" + sequence_ + "\x1b[" + background_ + "m";
          else
            out_ += sequence_;
        }
        break;
      case State::Csi:
        sequence_ += c;
        if (c >= 0x40 && c <= 0x7E) {
          EndSequence(c);
          state_ = State::Ground;
        } else {
          params_ += c;
        }
        break;
    }
  }
  return out_;
}

void WithoutBackgroundErase::EndSequence(char final) {
  if (final == 'm') {
    TakeSgr();
    out_ += sequence_;
  } else if (CsiFills(final)) {
    out_ += "\x1b[49m" + sequence_ + "\x1b[" + background_ + "m";
  } else {
    out_ += sequence_;
  }
}

// The background the SGR leaves set: a reset, 49 or 40-47 and 100-107.
void WithoutBackgroundErase::TakeSgr() {
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = params_.find(';', at);
    const std::string param = params_.substr(at, end == std::string::npos ? end : end - at);
    const int code = param.empty() ? 0 : std::atoi(param.c_str());
    if (code == 0 || code == 49) background_ = "49";
    if ((code >= 40 && code <= 47) || (code >= 100 && code <= 107)) background_ = param;
    if (end == std::string::npos) break;
    at = end + 1;
  }
}
