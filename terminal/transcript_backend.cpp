/*
 * Turns the console's grid into plain text on standard output, one frame for each distinct screen
 * the program stops on. Presenting only stores the grid; waiting for a key, writing plain text or
 * finishing sends it, and a frame whose text equals the last one written is dropped. Keys, the
 * clock and the terminal's modes are left to the host loop, whose clock skips ahead instead of
 * sleeping.
 */
#include "terminal/transcript_backend.h"

#include <unistd.h>

#include <cstdint>
#include <optional>
#include <utility>

#include "terminal/cp437.h"
#include "terminal/host_loop.h"
#include "terminal/output_writer.h"

namespace {

constexpr int OutputFd = STDOUT_FILENO;

// Shades and blocks become '#'; any other character beyond ASCII '?'.
char AsciiForm(std::uint8_t code) {
  // A zero cell counts as a blank, so at the end of a row it is trimmed like a space. Codes 1 to
  // 31 and 127 end up as '?' too.
  if (code == 0) return ' ';
  if (code >= 32 && code < 127) return static_cast<char>(code);
  const bool shadeOrBlock = (code >= 176 && code <= 178) || (code >= 219 && code <= 223);
  return shadeOrBlock ? '#' : '?';
}

class TranscriptBackend final : public Backend, private HostLoop::Host {
 public:
  TranscriptBackend(bool keysFromTerminal, bool utf8, bool interactive)
      : interactive_(interactive), utf8_(utf8), loop_(keysFromTerminal, utf8, *this) {}
  ~TranscriptBackend() override { Finish(1, 1); }
  TranscriptBackend(const TranscriptBackend&) = delete;
  TranscriptBackend& operator=(const TranscriptBackend&) = delete;

  // Keeps a copy of the whole grid, so the set of written rows is not needed. Of several states
  // presented between two waits, only the last is written.
  void Present(const Grid& grid, RowSet) override {
    grid_ = grid;
    haveGrid_ = true;
  }
  // The transcript carries no colours.
  void UsePalette(Palette) override {}
  // A frame is written each time the program waits for a key.
  int ReadKey() override {
    WriteFrame();
    return loop_.ReadKey();
  }
  bool WaitForKeyDown(std::optional<Nanos> deadline) override {
    WriteFrame();
    return loop_.WaitForKeyDown(deadline);
  }
  Nanos Now() override { return loop_.Clock().Now(); }
  // Nobody watches time pass in a transcript.
  void SleepUntil(Nanos deadline) override { loop_.Clock().SkipTo(deadline); }
  void StartTone(int, Nanos) override {}
  bool Interactive() override { return interactive_; }
  void DiscardTypeahead() override { loop_.DiscardTypeahead(); }
  void Finish(int, int) override {
    // The destructor calls this again, so the flag keeps the modes from being given back twice.
    if (finished_) return;
    WriteFrame();
    finished_ = true;
    loop_.GiveBackModes();
  }
  int ReadKeyAfterFinish() override { return loop_.ReadKeyAfterFinish(); }
  void WritePlain(const char* text, std::size_t length) override {
    // The pending screen goes first, to keep the output in the order the program produced it.
    WriteFrame();
    WriteAllOrExit(OutputFd, text, length);
  }

 private:
  void OnSignalEvents(const HostSignalEvents&) override {}
  bool HoldingKeys() const override { return false; }

  // The text is what counts: a screen that changed only its colours is the same frame.
  void WriteFrame() {
    if (!haveGrid_) return;
    std::string frame = TranscriptFrame(grid_, utf8_);
    // Even a blank grid gives line feeds and a form feed, so the first frame never equals the
    // empty `written_`.
    if (frame == written_) return;
    WriteAllOrExit(OutputFd, frame.data(), frame.size());
    written_ = std::move(frame);
  }

  bool interactive_;
  bool utf8_;
  Grid grid_{};
  bool haveGrid_ = false;
  std::string written_;  // the last frame written; empty before the first
  bool finished_ = false;
  // Declared last: it is built with `*this`, after the members above, and destroyed before them.
  HostLoop loop_;
};

}  // namespace

std::unique_ptr<Backend> MakeTranscriptBackend(bool keysFromTerminal, bool utf8, bool interactive) {
  return std::make_unique<TranscriptBackend>(keysFromTerminal, utf8, interactive);
}

std::string TranscriptFrame(const Grid& grid, bool utf8) {
  std::string out;
  for (const auto& row : grid) {
    std::string line;
    for (const Cell& cell : row) {
      if (utf8) {
        AppendUtf8(line, UnicodeFromCp437(cell.ch));
      } else {
        line += AsciiForm(cell.ch);
      }
    }
    // For "AB  " the last non-blank is at 1, so erasing starts at 2; in a blank row npos + 1 wraps
    // to 0 and the line becomes empty.
    line.erase(line.find_last_not_of(' ') + 1);
    out += line;
    out += '\n';
  }
  out += "\f\n";
  return out;
}
