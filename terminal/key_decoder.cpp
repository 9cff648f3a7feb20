#include "terminal/key_decoder.h"

// How the decoder reads what it is fed:
//
// - Each byte is decoded in the state the previous bytes left behind. Before a byte is
//   taken, whatever has timed out by its arrival is settled, so the result is the same
//   whether or not the caller called Expire in between.
// - Waits run from the last byte received: a lone ESC (or ESC ESC) is settled 50 ms after
//   it, anything else partly received 300 ms after its last byte.
// - Escape sequences are read by their grammar. CSI is ESC [, parameter bytes 0x30-0x3F,
//   intermediate bytes 0x20-0x2F, one final byte 0x40-0x7E; SS3 is ESC O, digits and ';',
//   one final byte. Only once a sequence is complete is it looked up in the key tables
//   below, so a sequence the tables do not know is still consumed whole and dropped.
// - Special forms within that grammar: ESC [ [ takes one more final byte (the Linux console's
//   F1-F5); ESC [ M with no parameters takes three raw bytes (X10 mouse report); '$' right
//   after numeric parameters ends the sequence (rxvt's Shift keys, ESC [ 2 3 $), since no
//   key sends '$' as an intermediate.
// - A byte outside the grammar (a control code, ESC, DEL, a byte >= 0x80) breaks off the
//   sequence in progress, which is dropped, and is then read afresh (in Latin-1, a byte >= 0x80
//   then gives its key at once). ESC O broken off that way, or left alone until the wait runs
//   out, was Alt+Shift+O: code 0.
// - The application keypad (SS3 p-y, j-o, X, M) gives the characters printed on its keys:
//   0-9, * + , - . /, = and Enter. Like the cursor keys, a keypad key that comes with
//   modifiers (ESC O 2 p, ESC O 1;5 M) or with Alt (ESC ESC O p) is dropped; a modifier
//   parameter of 1 names none (ESC O 1 p is the digit 0). Only SS3 has these keys, not CSI.
// - ESC in front of a CSI or SS3 sequence (ESC ESC [ ...) is Alt with that key, as rxvt
//   sends it. ESC ESC followed by anything else is the Escape key, and the second ESC
//   starts afresh.
// - ESC with a byte that makes no key listed here (Alt with punctuation, Enter, Backspace,
//   a control code or a non-ASCII character) is dropped: both bytes, and for a UTF-8
//   character its continuation bytes as the strays they then are. In Latin-1 the byte after
//   ESC is the whole character, so ESC and a byte >= 0x80 are dropped together at once.
// - The caller says whether the locale's codeset is UTF-8 (the default) or not; only bytes
//   0x80-0xFF outside a sequence are read differently.
// - Latin-1 (any codeset but UTF-8; xterm there sends Alt+key as one 8-bit byte): every byte
//   0x80-0xFF is one key by itself, at once. Byte b is the character U+00b: its code page 437
//   code when it has one, otherwise code 0 (so 0x80-0x9F, the C1 controls, give code 0, and
//   0x9B is no CSI). No byte is dropped as a stray, and nothing waits for more bytes.
// - UTF-8: each byte that can only start a character (0xC0-0xFF) gives exactly one key and
//   continuation bytes never start one. The lead byte says how many continuation bytes
//   belong to it; once they are in, an overlong form, a surrogate or a code point past
//   U+10FFFF gives code 0 (like a character code page 437 lacks). A character cut short by
//   a byte that is no continuation, or by the wait running out, gives code 0, and the
//   interrupting byte is read afresh. 0xF8-0xFF, which start nothing, give code 0 on their
//   own. Continuation bytes with no lead byte before them are the tail of a character
//   already settled and are dropped.

namespace {

constexpr std::uint8_t Esc = 0x1B;
constexpr std::uint8_t Del = 0x7F;
constexpr int BackspaceKey = 8;
constexpr int EscapeKey = 27;
// The key code of every key that gives no character.
constexpr int NoCharacterKey = 0;

enum class Named {
  Up,
  Down,
  Right,
  Left,
  Home,
  End,
  Insert,
  Delete,
  PageUp,
  PageDown,
  Function,
  BackTab,
  Keypad,  // a key of the application keypad, which gives the character printed on it
};

// Modifier bits as xterm counts them; its modifier parameter is 1 plus these.
constexpr int Shift = 1;
constexpr int Alt = 2;
constexpr int Ctrl = 4;
constexpr int HighestModifierParam = 16;

// Which modifiers a key may carry and still be delivered; any other combination is dropped.
enum class Accepts { Plain, PlainOrCtrl, Any };

struct KeyRule {
  Named key;
  Accepts accepts;
};
constexpr KeyRule KeyRules[] = {
    {Named::Up, Accepts::Plain},           {Named::Down, Accepts::Plain},
    {Named::Right, Accepts::PlainOrCtrl},  {Named::Left, Accepts::PlainOrCtrl},
    {Named::Home, Accepts::PlainOrCtrl},   {Named::End, Accepts::PlainOrCtrl},
    {Named::PageUp, Accepts::PlainOrCtrl}, {Named::PageDown, Accepts::PlainOrCtrl},
    {Named::Insert, Accepts::Plain},       {Named::Delete, Accepts::Plain},
    {Named::Function, Accepts::Any},       {Named::BackTab, Accepts::Plain},
    {Named::Keypad, Accepts::Plain},
};

// Keys named by the final byte of a CSI or SS3 sequence; the parameters carry modifiers.
struct FinalKey {
  char final;
  Named key;
  int modifiers;  // implied by the final byte itself
  bool csi;
  bool ss3;
  int code = NoCharacterKey;  // the key code it gives
};
constexpr FinalKey FinalKeys[] = {
    {'A', Named::Up, 0, true, true},
    {'B', Named::Down, 0, true, true},
    {'C', Named::Right, 0, true, true},
    {'D', Named::Left, 0, true, true},
    {'H', Named::Home, 0, true, true},
    {'F', Named::End, 0, true, true},
    {'P', Named::Function, 0, true, true},  // F1
    {'Q', Named::Function, 0, true, true},  // F2
    {'R', Named::Function, 0, true, true},  // F3
    {'S', Named::Function, 0, true, true},  // F4
    {'Z', Named::BackTab, 0, true, false},
    // rxvt: Ctrl with the cursor keys.
    {'a', Named::Up, Ctrl, false, true},
    {'b', Named::Down, Ctrl, false, true},
    {'c', Named::Right, Ctrl, false, true},
    {'d', Named::Left, Ctrl, false, true},
    // The application keypad, as xterm and GNU screen send it in keypad mode.
    {'p', Named::Keypad, 0, false, true, '0'},
    {'q', Named::Keypad, 0, false, true, '1'},
    {'r', Named::Keypad, 0, false, true, '2'},
    {'s', Named::Keypad, 0, false, true, '3'},
    {'t', Named::Keypad, 0, false, true, '4'},
    {'u', Named::Keypad, 0, false, true, '5'},
    {'v', Named::Keypad, 0, false, true, '6'},
    {'w', Named::Keypad, 0, false, true, '7'},
    {'x', Named::Keypad, 0, false, true, '8'},
    {'y', Named::Keypad, 0, false, true, '9'},
    {'j', Named::Keypad, 0, false, true, '*'},
    {'k', Named::Keypad, 0, false, true, '+'},
    {'l', Named::Keypad, 0, false, true, ','},
    {'m', Named::Keypad, 0, false, true, '-'},
    {'n', Named::Keypad, 0, false, true, '.'},
    {'o', Named::Keypad, 0, false, true, '/'},
    {'X', Named::Keypad, 0, false, true, '='},
    {'M', Named::Keypad, 0, false, true, 13},  // Enter
};

// Keys named by the number in CSI n ~ (and rxvt's n $, n ^, n @).
struct NumberedKey {
  int first;
  int last;
  Named key;
};
constexpr NumberedKey NumberedKeys[] = {
    {1, 1, Named::Home},       {2, 2, Named::Insert}, {3, 3, Named::Delete},
    {4, 4, Named::End},        {5, 5, Named::PageUp}, {6, 6, Named::PageDown},
    {7, 7, Named::Home},       {8, 8, Named::End},    {11, 15, Named::Function},  // F1-F5
    {17, 21, Named::Function},                                                    // F6-F10
    {23, 26, Named::Function},  // F11, F12; on the Linux console also Shift+F1-F4
    {28, 29, Named::Function},  // Shift+F5, F6
    {31, 34, Named::Function},  // Shift+F7-F10
};

// rxvt marks the modifier by the final byte of a numbered key.
struct NumberedFinal {
  char final;
  int modifiers;
};
constexpr NumberedFinal NumberedFinals[] = {
    {'~', 0}, {'$', Shift}, {'^', Ctrl}, {'@', Ctrl | Shift}};

// The Linux console's F1-F5: ESC [ [ A to E.
constexpr char LinuxFunctionFirst = 'A';
constexpr char LinuxFunctionLast = 'E';

bool Accepted(Named key, int modifiers) {
  for (const KeyRule& rule : KeyRules) {
    if (rule.key != key) continue;
    switch (rule.accepts) {
      case Accepts::Plain:
        return modifiers == 0;
      case Accepts::PlainOrCtrl:
        return modifiers == 0 || modifiers == Ctrl;
      case Accepts::Any:
        return true;
    }
  }
  return false;
}

// Up to two numeric fields separated by ';'; an empty or 0 field is absent (0). The number
// of fields, or -1 for anything else (private markers, sub-parameters, more fields).
int ParseNumbers(const std::uint8_t* text, int length, int (&fields)[2]) {
  fields[0] = fields[1] = 0;
  if (length == 0) return 0;
  int count = 1;
  for (int i = 0; i < length; ++i) {
    const std::uint8_t c = text[i];
    if (c == ';') {
      if (++count > 2) return -1;
    } else if (c >= '0' && c <= '9') {
      int& field = fields[count - 1];
      if (field < 10000) field = field * 10 + (c - '0');
    } else {
      return -1;
    }
  }
  return count;
}

// Modifier bits from xterm's modifier parameter, or -1 when it names none.
int ModifierBits(int param) {
  if (param == 0) return 0;
  if (param > HighestModifierParam) return -1;
  return param - 1;
}

void Deliver(bool known, Named key, int modifiers, std::vector<int>& keys,
             int code = NoCharacterKey) {
  if (known && modifiers >= 0 && Accepted(key, modifiers)) keys.push_back(code);
}

bool IsAltKeyByte(std::uint8_t byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= '0' && byte <= '9') || byte == '-' || byte == '=' || byte == '\t';
}

bool IsContinuation(std::uint8_t byte) {
  return (byte & 0xC0) == 0x80;
}

}  // namespace

void KeyDecoder::Feed(std::uint8_t byte, Nanos now, std::vector<int>& keys) {
  Expire(now, keys);
  lastByte_ = now;
  switch (state_) {
    case State::Ground:
      Start(byte, keys);
      break;
    case State::Escape:
      AfterEscape(byte, keys);
      break;
    case State::EscapeEscape:
      AfterEscapeEscape(byte, keys);
      break;
    case State::Csi:
      InCsi(byte, keys);
      break;
    case State::Ss3:
      InSs3(byte, keys);
      break;
    case State::LinuxFunction:
      InLinuxFunction(byte, keys);
      break;
    case State::Mouse:
      InMouse();
      break;
    case State::Utf8:
      InUtf8(byte, keys);
      break;
  }
}

void KeyDecoder::Expire(Nanos now, std::vector<int>& keys) {
  const std::optional<Nanos> deadline = Deadline();
  if (!deadline || now < *deadline) return;
  switch (state_) {
    case State::Escape:
      keys.push_back(EscapeKey);
      break;
    case State::EscapeEscape:
      keys.push_back(EscapeKey);
      keys.push_back(EscapeKey);
      break;
    case State::Ss3:
      if (paramLength_ == 0 && !malformed_) keys.push_back(NoCharacterKey);  // Alt+Shift+O
      break;
    case State::Utf8:
      keys.push_back(NoCharacterKey);
      break;
    default:
      break;
  }
  Reset();
}

std::optional<Nanos> KeyDecoder::Deadline() const {
  switch (state_) {
    case State::Ground:
      return std::nullopt;
    case State::Escape:
    case State::EscapeEscape:
      return lastByte_ + EscapeWait;
    default:
      return lastByte_ + SequenceWait;
  }
}

bool KeyDecoder::Pending() const {
  return state_ != State::Ground;
}

void KeyDecoder::Reset() {
  state_ = State::Ground;
  alt_ = false;
  paramLength_ = 0;
  malformed_ = false;
  intermediate_ = false;
  mouseRemaining_ = 0;
  utf8Remaining_ = 0;
  utf8Length_ = 0;
  utf8Code_ = 0;
}

// ---- Outside any sequence ------------------------------------------------------------------

void KeyDecoder::Start(std::uint8_t byte, std::vector<int>& keys) {
  if (byte == Esc) {
    state_ = State::Escape;
  } else if (byte == Del) {
    keys.push_back(BackspaceKey);
  } else if (byte < 0x80) {
    keys.push_back(byte);
  } else if (charset_ == Charset::Latin1) {
    keys.push_back(Cp437FromUnicode(byte));  // byte b is U+00b
  } else if (IsContinuation(byte)) {
    // The tail of a character already settled.
  } else if (byte >= 0xF8) {
    keys.push_back(NoCharacterKey);
  } else {
    StartUtf8(byte);
  }
}

// ---- After ESC -----------------------------------------------------------------------------

void KeyDecoder::AfterEscape(std::uint8_t byte, std::vector<int>& keys) {
  if (byte == '[') {
    BeginSequence(State::Csi, false);
  } else if (byte == 'O') {
    BeginSequence(State::Ss3, false);
  } else if (byte == Esc) {
    state_ = State::EscapeEscape;
  } else if (IsAltKeyByte(byte)) {
    Reset();
    keys.push_back(NoCharacterKey);
  } else {
    // Alt with a key listed nowhere. In UTF-8 the continuation bytes after a lead byte are
    // strays and are dropped in turn, so Alt with any non-ASCII character gives nothing; in
    // Latin-1 the byte is the whole character.
    Reset();
  }
}

void KeyDecoder::AfterEscapeEscape(std::uint8_t byte, std::vector<int>& keys) {
  if (byte == '[') {
    BeginSequence(State::Csi, true);
  } else if (byte == 'O') {
    BeginSequence(State::Ss3, true);
  } else {
    keys.push_back(EscapeKey);
    state_ = State::Escape;
    AfterEscape(byte, keys);
  }
}

void KeyDecoder::BeginSequence(State state, bool alt) {
  Reset();
  state_ = state;
  alt_ = alt;
}

void KeyDecoder::AddParam(std::uint8_t byte) {
  if (paramLength_ == MaxParams) {
    malformed_ = true;
  } else {
    params_[paramLength_++] = byte;
  }
}

bool KeyDecoder::ParamsAreNumbers() const {
  for (int i = 0; i < paramLength_; ++i) {
    if ((params_[i] < '0' || params_[i] > '9') && params_[i] != ';') return false;
  }
  return true;
}

// ---- CSI -----------------------------------------------------------------------------------

void KeyDecoder::InCsi(std::uint8_t byte, std::vector<int>& keys) {
  if (byte < 0x20 || byte > 0x7E) {
    Reset();
    Start(byte, keys);
    return;
  }
  const bool bare = paramLength_ == 0 && !intermediate_ && !malformed_;
  if (byte <= 0x2F) {
    if (byte == '$' && paramLength_ > 0 && !intermediate_ && !malformed_ && ParamsAreNumbers()) {
      FinishCsi(byte, keys);
    } else {
      intermediate_ = true;
    }
  } else if (byte <= 0x3F) {
    if (!intermediate_) AddParam(byte);  // after an intermediate: malformed, dropped anyway
  } else if (byte == '[' && bare) {
    state_ = State::LinuxFunction;
  } else if (byte == 'M' && bare) {
    state_ = State::Mouse;
    mouseRemaining_ = 3;
  } else {
    FinishCsi(byte, keys);
  }
}

void KeyDecoder::FinishCsi(std::uint8_t final, std::vector<int>& keys) {
  const bool alt = alt_;
  const bool usable = !intermediate_ && !malformed_;
  int fields[2];
  const int count = ParseNumbers(params_.data(), paramLength_, fields);
  Reset();
  if (!usable || count < 0) return;

  for (const NumberedFinal& numbered : NumberedFinals) {
    if (numbered.final != final) continue;
    const int bits = ModifierBits(fields[1]);
    if (bits < 0) return;
    for (const NumberedKey& entry : NumberedKeys) {
      if (fields[0] >= entry.first && fields[0] <= entry.last) {
        Deliver(true, entry.key, bits | numbered.modifiers | (alt ? Alt : 0), keys);
        return;
      }
    }
    return;
  }
  if (fields[0] > 1) return;
  for (const FinalKey& entry : FinalKeys) {
    if (entry.csi && entry.final == final) {
      const int bits = ModifierBits(fields[1]);
      Deliver(bits >= 0, entry.key, bits | entry.modifiers | (alt ? Alt : 0), keys);
      return;
    }
  }
}

void KeyDecoder::InLinuxFunction(std::uint8_t byte, std::vector<int>& keys) {
  const bool alt = alt_;
  Reset();
  if (byte >= 0x40 && byte <= 0x7E) {
    Deliver(byte >= LinuxFunctionFirst && byte <= LinuxFunctionLast, Named::Function, alt ? Alt : 0,
            keys);
  } else {
    Start(byte, keys);
  }
}

void KeyDecoder::InMouse() {
  if (--mouseRemaining_ == 0) Reset();
}

// ---- SS3 -----------------------------------------------------------------------------------

void KeyDecoder::InSs3(std::uint8_t byte, std::vector<int>& keys) {
  if ((byte >= '0' && byte <= '9') || byte == ';') {
    AddParam(byte);
  } else if (byte >= 0x40 && byte <= 0x7E) {
    FinishSs3(byte, keys);
  } else {
    const bool bare = paramLength_ == 0 && !malformed_;
    Reset();
    if (bare) keys.push_back(NoCharacterKey);  // ESC O was Alt+Shift+O
    Start(byte, keys);
  }
}

void KeyDecoder::FinishSs3(std::uint8_t final, std::vector<int>& keys) {
  const bool alt = alt_;
  const bool usable = !malformed_;
  int fields[2];
  const int count = ParseNumbers(params_.data(), paramLength_, fields);
  Reset();
  if (!usable || count < 0) return;
  // One field is the modifier alone (ESC O 5 P); two are 1;modifier.
  int modifierParam = fields[0];
  if (count == 2) {
    if (fields[0] > 1) return;
    modifierParam = fields[1];
  }
  for (const FinalKey& entry : FinalKeys) {
    if (entry.ss3 && entry.final == final) {
      const int bits = ModifierBits(modifierParam);
      Deliver(bits >= 0, entry.key, bits | entry.modifiers | (alt ? Alt : 0), keys, entry.code);
      return;
    }
  }
}

// ---- UTF-8 ---------------------------------------------------------------------------------

void KeyDecoder::StartUtf8(std::uint8_t byte) {
  state_ = State::Utf8;
  if (byte < 0xE0) {
    utf8Length_ = 2;
    utf8Code_ = byte & 0x1F;
  } else if (byte < 0xF0) {
    utf8Length_ = 3;
    utf8Code_ = byte & 0x0F;
  } else {
    utf8Length_ = 4;
    utf8Code_ = byte & 0x07;
  }
  utf8Remaining_ = utf8Length_ - 1;
}

void KeyDecoder::InUtf8(std::uint8_t byte, std::vector<int>& keys) {
  if (!IsContinuation(byte)) {
    Reset();
    keys.push_back(NoCharacterKey);
    Start(byte, keys);
    return;
  }
  utf8Code_ = (utf8Code_ << 6) | (byte & 0x3F);
  if (--utf8Remaining_ == 0) FinishUtf8(keys);
}

void KeyDecoder::FinishUtf8(std::vector<int>& keys) {
  const std::uint32_t code = utf8Code_;
  bool valid = false;
  switch (utf8Length_) {
    case 2:
      valid = code >= 0x80;
      break;
    case 3:
      valid = code >= 0x800 && (code < 0xD800 || code > 0xDFFF);
      break;
    default:
      valid = code >= 0x10000 && code <= 0x10FFFF;
      break;
  }
  Reset();
  keys.push_back(valid ? Cp437FromUnicode(code) : NoCharacterKey);
}
