/*
 * Passes the program's screens to the page at the frame pacer's pace, and its key waits, tones and
 * text straight to the page's imports. WebBackend stores a changed grid in PacedPage, and the
 * pacer calls back into PacedPage for the clock, the wait and the write. Key waits, tones and text
 * flush the pacer first, so the page is up to date before they happen. Once finished, new grids
 * are dropped and sleeps bypass the pacer.
 */
#include "web/web_backend.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "pacing/frame_pacer.h"
#include "web/page_imports.h"

namespace {

constexpr double NanosPerMilli = 1e6;
constexpr int WaitingForKey = 0;
constexpr int WaitingInPause = 1;
constexpr int Finished = 2;

Nanos PageNow() {
  return static_cast<Nanos>(std::llround(teamcost_now() * NanosPerMilli));
}

double Millis(Nanos time) {
  return static_cast<double>(time) / NanosPerMilli;
}

// What the frame pacer sees of the page: its clock, a wait, and the latest grid handed on
// when the pacer says so.
class PacedPage final : public FramePacer::Clock, public FramePacer::Display {
 public:
  Nanos Now() const override { return PageNow(); }
  // Keys go down meanwhile: the page queues them itself. Nothing cuts the wait short.
  bool WaitUntil(Nanos deadline) override {
    while (PageNow() < deadline) teamcost_wait(Millis(deadline), 0);
    return true;
  }
  bool WriteLatest() override {
    // A grid that changed and changed back between two writes is not sent again. Until shown_ is
    // set the comparison is skipped, so even a grid equal to the initial written_ goes out.
    if (shown_ && std::memcmp(&latest_, &written_, sizeof latest_) == 0) return false;
    written_ = latest_;
    shown_ = true;
    teamcost_present(reinterpret_cast<const unsigned char*>(&written_));
    return true;
  }

  bool Differs(const Grid& grid) const {
    return !taken_ || std::memcmp(&grid, &latest_, sizeof grid) != 0;
  }
  void Take(const Grid& grid) {
    latest_ = grid;
    taken_ = true;
  }

 private:
  Grid latest_{};
  Grid written_{};
  bool taken_ = false;
  bool shown_ = false;
};

class WebBackend final : public Backend {
 public:
  void Present(const Grid& grid, RowSet) override {
    if (finished_ || !page_.Differs(grid)) return;
    // The pacer is told before latest_ is overwritten, while the old grid can still be written,
    // and again once the new one is in place.
    pacer_.Replacing();
    page_.Take(grid);
    pacer_.Presented();
  }
  // The page draws the PC's colours in either palette: light grey on black is its default.
  void UsePalette(Palette) override {}
  void Offer(const std::vector<Choice>& choices) override {
    std::string text;
    // An enabled choice with key Y and words "Yes" becomes "Y1Yes" and a line end; no choices give
    // length 0, which means any key goes on.
    for (const Choice& choice : choices) {
      text += choice.key;
      text += choice.enabled ? '1' : '0';
      text += choice.words;
      text += '\n';
    }
    teamcost_offer(text.data(), text.size());
  }
  int ReadKey() override {
    pacer_.Flush();
    teamcost_waiting(WaitingForKey);
    for (;;) {
      const int key = teamcost_take_key();
      if (key >= 0) return key;
      // No deadline; a wake that queued no key just goes round again.
      teamcost_wait(-1, 1);
    }
  }
  bool WaitForKeyDown(std::optional<Nanos> deadline) override {
    pacer_.Flush();
    teamcost_waiting(WaitingInPause);
    // Counted after the flush, so only a key going down from here on ends the pause. The key stays
    // queued.
    const unsigned downs = teamcost_key_downs();
    for (;;) {
      if (teamcost_key_downs() != downs) return true;
      if (deadline && PageNow() >= *deadline) return false;
      teamcost_wait(deadline ? Millis(*deadline) : -1, 1);
    }
  }
  Nanos Now() override { return pacer_.Now(); }
  void SleepUntil(Nanos deadline) override {
    if (finished_) {
      page_.WaitUntil(deadline);
      return;
    }
    pacer_.DelayUntil(deadline);
  }
  // A tone sounds with the state it belongs to, at its moment.
  void StartTone(int hertz, Nanos duration) override {
    if (!finished_) pacer_.Flush();
    teamcost_tone(hertz, Millis(duration));
  }
  bool Interactive() override { return true; }
  void DiscardTypeahead() override { teamcost_discard_keys(); }
  void Finish(int row, int column) override {
    if (finished_) return;
    pacer_.Flush();
    finished_ = true;
    teamcost_finish(row, std::min(column, ScreenColumns));
    teamcost_waiting(Finished);
  }
  void WritePlain(const char* text, std::size_t length) override {
    if (!finished_) pacer_.Flush();
    teamcost_plain(text, length);
  }

 private:
  bool finished_ = false;
  PacedPage page_;
  // Declared after page_, which it is given as both clock and display, so page_ is constructed
  // first and destroyed last.
  FramePacer pacer_{page_, page_};
};

}  // namespace

std::unique_ptr<Backend> MakeWebBackend() {
  return std::make_unique<WebBackend>();
}
