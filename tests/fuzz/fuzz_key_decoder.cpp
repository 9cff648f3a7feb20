// Fuzz target for the key decoder: arbitrary bytes arriving at arbitrary times. Aborts when
// an invariant breaks.
//
// The input is read in pairs: a byte to feed, then a time code for the gap before it. Every
// input is decoded twice, once as a UTF-8 locale reads it and once as any other locale does
// (Latin-1), so each input reaches both ways of reading high bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "terminal/cp437.h"
#include "terminal/key_decoder.h"

namespace {

constexpr Nanos Ms = 1'000'000;
using Charset = KeyDecoder::Charset;

void Require(bool ok) {
  if (!ok) std::abort();
}

// Gaps cluster around the two waits, where mistakes hide.
Nanos GapFromCode(std::uint8_t code) {
  const Nanos low = code & 0x3F;
  switch (code >> 6) {
    case 0:
      return low < 48 ? 0 : low - 48;  // mostly none, sometimes a few nanoseconds
    case 1:
      return (20 + low) * Ms;  // 20-83 ms
    case 2:
      return (270 + low) * Ms;  // 270-333 ms
    default:
      return low * 25 * Ms;  // up to 1.6 s
  }
}

Nanos Canonical(Nanos gap) {
  if (gap < KeyDecoder::EscapeWait) return 0;
  if (gap < KeyDecoder::SequenceWait) return KeyDecoder::EscapeWait;
  return KeyDecoder::SequenceWait;
}

struct Input {
  std::vector<std::uint8_t> bytes;
  std::vector<Nanos> gaps;
};

// Feeds only; anything timed out is settled by the next byte or at the end.
std::vector<int> FeedOnly(const Input& in, Charset charset, bool canonical) {
  KeyDecoder decoder(charset);
  std::vector<int> keys;
  Nanos now = 0;
  for (std::size_t i = 0; i < in.bytes.size(); ++i) {
    now += canonical ? Canonical(in.gaps[i]) : in.gaps[i];
    decoder.Feed(in.bytes[i], now, keys);
    Require(keys.size() <= i + 1);
  }
  decoder.Expire(now + KeyDecoder::SequenceWait, keys);
  Require(!decoder.Pending());
  return keys;
}

// Calls Expire at every deadline, as the terminal backend does, and checks the deadlines. In
// Latin-1 a high byte that arrives with nothing pending is one key at once.
std::vector<int> ExpireOnTime(const Input& in, Charset charset, KeyDecoder& decoder) {
  std::vector<int> keys;
  Nanos now = 0;
  for (std::size_t i = 0; i < in.bytes.size(); ++i) {
    now += in.gaps[i];
    const std::optional<Nanos> deadline = decoder.Deadline();
    Require(decoder.Pending() == deadline.has_value());
    if (deadline && *deadline <= now) {
      const std::size_t before = keys.size();
      decoder.Expire(*deadline - 1, keys);
      Require(keys.size() == before && decoder.Pending());
      decoder.Expire(*deadline, keys);
      Require(!decoder.Pending());
    }
    const bool highByteAlone =
        charset == Charset::Latin1 && in.bytes[i] >= 0x80 && !decoder.Pending();
    const std::size_t before = keys.size();
    decoder.Feed(in.bytes[i], now, keys);
    Require(keys.size() <= i + 1);
    if (highByteAlone) {
      Require(keys.size() == before + 1 && keys.back() == Cp437FromUnicode(in.bytes[i]) &&
              !decoder.Pending());
    }
    if (decoder.Pending()) Require(*decoder.Deadline() > now);
  }
  const std::optional<Nanos> deadline = decoder.Deadline();
  if (deadline) decoder.Expire(*deadline, keys);
  Require(!decoder.Pending());
  return keys;
}

void Expect(KeyDecoder& decoder, const char* bytes, std::vector<int> expected) {
  std::vector<int> keys;
  for (const char* p = bytes; *p; ++p) decoder.Feed(static_cast<std::uint8_t>(*p), 0, keys);
  Require(keys == expected && !decoder.Pending());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    in.bytes.push_back(data[i]);
    in.gaps.push_back(GapFromCode(data[i + 1]));
  }

  for (const Charset charset : {Charset::Utf8, Charset::Latin1}) {
    const std::vector<int> lazy = FeedOnly(in, charset, false);
    for (int key : lazy) Require(key >= 0 && key <= 255);
    Require(FeedOnly(in, charset, true) == lazy);

    KeyDecoder decoder(charset);
    Require(ExpireOnTime(in, charset, decoder) == lazy);

    // Whatever came before, a settled decoder reads the next keys cleanly.
    Expect(decoder, "\033[I\033[<0;1;1M", {});
    Expect(decoder, "\033[Ax\033[1;5A\033Op\033O2p", {0, 'x', '0'});
    if (charset == Charset::Latin1) {
      Expect(decoder, "\xe1\xb1\x89", {160, 241, 0});
    } else {
      Expect(decoder, "\xc3\xa9", {130});
    }
  }
  return 0;
}
