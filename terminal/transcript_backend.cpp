#include "terminal/transcript_backend.h"

#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "terminal/cp437.h"
#include "terminal/host_loop.h"
#include "terminal/output_writer.h"
#include "terminal/terminal_model.h"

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

// The text of every code page 437 code, worked out once: a transcript is text at the speed of
// its bytes, and a row is 80 look-ups, each glyph's bytes moved as one word.
class TranscriptText {
 public:
  // Room for a row of the widest glyphs (three bytes of UTF-8), and one word past them.
  using Line = std::array<char, ScreenColumns * 3 + 1>;

  explicit TranscriptText(bool utf8) {
    for (int code = 0; code < 256; ++code) {
      const auto c = static_cast<std::uint8_t>(code);
      std::string text;
      if (utf8) {
        AppendUtf8(text, UnicodeFromCp437(c));
      } else {
        text = AsciiForm(c);
      }
      std::memcpy(glyphs_[code].data(), text.data(), text.size());
      sizes_[code] = static_cast<std::uint8_t>(text.size());
      blank_[code] = text == " ";
    }
  }

  // The row's text in `line`, trailing blanks trimmed.
  std::string_view Row(const std::array<Cell, ScreenColumns>& cells, Line& line) const {
    int end = ScreenColumns;
    while (end > 0 && blank_[cells[end - 1].ch]) --end;
    std::size_t size = 0;
    for (int c = 0; c < end; ++c) {
      std::memcpy(line.data() + size, glyphs_[cells[c].ch].data(), sizeof(Glyph));
      size += sizes_[cells[c].ch];
    }
    return {line.data(), size};
  }

 private:
  using Glyph = std::array<char, 4>;  // UTF-8 of a code page 437 character: three bytes at most
  std::array<Glyph, 256> glyphs_{};
  std::array<std::uint8_t, 256> sizes_{};
  std::array<bool, 256> blank_{};
};

class TranscriptBackend final : public Backend, private HostLoop::Host {
 public:
  TranscriptBackend(bool keysFromTerminal, bool utf8, bool interactive)
      : interactive_(interactive), text_(utf8), loop_(keysFromTerminal, utf8, *this) {}
  ~TranscriptBackend() override { Finish(1, 1); }
  TranscriptBackend(const TranscriptBackend&) = delete;
  TranscriptBackend& operator=(const TranscriptBackend&) = delete;

  // Only the rows written are taken; they are read at the next wait.
  void Present(const Grid& grid, RowSet written) override {
    if (!haveGrid_) written.set();
    ForEachRow(written, [&](int r) { grid_[r] = grid[r]; });
    unread_ |= written;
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
    if (finished_) return;
    WriteFrame();
    finished_ = true;
    loop_.GiveBackModes();
  }
  int ReadKeyAfterFinish() override { return loop_.ReadKeyAfterFinish(); }
  void WritePlain(const char* text, std::size_t length) override {
    WriteFrame();
    WriteAllOrExit(OutputFd, text, length);
  }

 private:
  void OnSignalEvents(const HostSignalEvents&) override {}
  bool HoldingKeys() const override { return false; }

  // The text is what counts: a screen that changed only its colours is the same frame. The
  // rows that changed since the last wait are read again, and the frame goes out when one of
  // them reads otherwise than in the last frame written.
  void WriteFrame() {
    if (!haveGrid_) return;
    bool changed = !wroteOne_;
    TranscriptText::Line line;
    ForEachRow(unread_, [&](int r) {
      if (SameBytes(grid_[r], read_[r])) return;
      read_[r] = grid_[r];
      const std::string_view text = text_.Row(grid_[r], line);
      if (text == rows_[r]) return;
      rows_[r].assign(text.data(), text.size());
      changed = true;
    });
    unread_.reset();
    if (!changed) return;
    frame_.clear();
    for (const std::string& row : rows_) frame_.append(row).push_back('\n');
    frame_.append("\f\n");
    WriteAllOrExit(OutputFd, frame_.data(), frame_.size());
    wroteOne_ = true;
  }

  bool interactive_;
  TranscriptText text_;
  // The latest state, the rows written since the last wait, and the state as read then.
  Grid grid_{};
  bool haveGrid_ = false;
  RowSet unread_;
  Grid read_{};
  // The text of the rows of the last frame written, and its bytes, kept with their room.
  std::array<std::string, ScreenRows> rows_;
  std::string frame_;
  bool wroteOne_ = false;
  bool finished_ = false;
  // Declared last: it is built with `*this`, after the members above, and destroyed before them.
  HostLoop loop_;
};

}  // namespace

std::unique_ptr<Backend> MakeTranscriptBackend(bool keysFromTerminal, bool utf8, bool interactive) {
  return std::make_unique<TranscriptBackend>(keysFromTerminal, utf8, interactive);
}

std::string TranscriptFrame(const Grid& grid, bool utf8) {
  const TranscriptText text(utf8);
  TranscriptText::Line line;
  std::string out;
  for (const auto& row : grid) out.append(text.Row(row, line)).push_back('\n');
  out += "\f\n";
  return out;
}
