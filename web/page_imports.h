// What the page's script offers the program (web/page/imports.js): the screen, the keys and
// the answers they give, the clock, the speaker, the sheets and the roster.
#pragma once

#include <cstddef>

extern "C" {
// Shows the 80x25 cells, two bytes each (code, attribute), from the next display frame on.
void teamcost_present(const unsigned char* cells);
// The program now waits for a key (`what` 0) or through a pause (1), or has finished (2):
// the page's text copy of the screen and its title follow what the page shows.
void teamcost_waiting(int what);
// Returns once `deadline` (the page's clock, in milliseconds; negative: none) has come or,
// when `wakeOnKey`, a key went down. The one import during which the page runs.
void teamcost_wait(double deadline, int wakeOnKey);
// What the coming key wait takes, `length` bytes: for each choice its key, 1 or 0 for whether
// the wait takes it now, its words and a line end; nothing when any key goes on.
void teamcost_offer(const char* choices, std::size_t length);
// The oldest queued key 0-255, taken off the queue, or -1 when none is queued.
int teamcost_take_key();
// Drops every queued key.
void teamcost_discard_keys();
// How many keys went down since the page opened, modifier keys alone included.
unsigned teamcost_key_downs();
// The page's monotonic clock in milliseconds.
double teamcost_now();
// Sounds a square wave of `hertz` for `milliseconds`; hertz 0 silences the speaker.
void teamcost_tone(int hertz, double milliseconds);
// The run's screen is final: the cursor shows at (row, column).
void teamcost_finish(int row, int column);
// Text below the screen, in UTF-8, line ends as CR LF.
void teamcost_plain(const char* text, std::size_t length);
// A printed sheet is complete: its bytes, exactly as a line printer gets them.
void teamcost_sheet(const unsigned char* bytes, std::size_t length);
// A team's sheet is final: its sheet as a line printer gets it, its Cost and its AMVP.
void teamcost_keep(const unsigned char* sheet, std::size_t length, float cost, float amvp);
}
