// What a terminal of the VT100 family understands, as a check on the bytes sent to one.
#pragma once

#include <string>
#include <string_view>

// The first byte or sequence of `bytes` that a VT100 (or, with `dectcem`, a VT220) would not
// understand, described for a failure message; empty when there is none. Understood are
// printable ASCII, CR, LF, BS and CAN, and the sequences CUP, CUU, CUD, CUF, CUB, EL, ED,
// DECSTBM, IND, RI and SGR with the parameters 0, 1, 4, 5 and 7; with `dectcem` also the
// hiding and showing of the cursor.
std::string FirstForeignSequence(std::string_view bytes, bool dectcem);
