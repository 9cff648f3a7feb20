// Until the code page 437 table is part of the library: the characters the program writes.
#include "console/key_decoder.h"

__attribute__((weak)) std::uint32_t UnicodeFromCp437(std::uint8_t code) {
  if (code == 219) return 0x2588;
  if (code == 0) return ' ';
  return code < 128 ? code : '?';
}
