// The program run headless on the console model, for the browser tests to compare the page
// with, as JSON on standard output:
//   reference_run HH:MM:SS.cc CODE,CODE,...          every screen the run waits on, every
//                                                    sheet it prints, its roster file
//   reference_run --takes HH:MM:SS.cc CODE,CODE,...  at each key wait of the run, which keys
//                                                    that wait takes and what each then does
//   reference_run --print-form VALUE,VALUE,...       the program's print form of each float
//   reference_run --cp437                            what each code page 437 code shows
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/driver.h"
#include "console/console.h"
#include "console/number_text.h"
#include "printer/printer.h"
#include "printer/roster.h"
#include "support/scripted_backend.h"
#include "team/pass.h"
#include "team/team.h"
#include "terminal/cp437.h"

namespace {

std::string Hex(const void* data, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

struct Wait {
  const char* what;
  Nanos at;
  std::string cells;
};

// The scripted backend, noting the screen at each key wait, each pause and the end.
class RecordingBackend final : public ScriptedBackend {
 public:
  std::vector<Wait> waits;

  int ReadKey() override {
    Note("key");
    return ScriptedBackend::ReadKey();
  }
  bool WaitForKeyDown(std::optional<Nanos> deadline) override {
    Note("pause");
    return ScriptedBackend::WaitForKeyDown(deadline);
  }
  void Finish(int row, int column) override {
    if (!finished) Note("end");
    ScriptedBackend::Finish(row, column);
  }

 private:
  void Note(const char* what) { waits.push_back({what, Now(), Hex(&lastFrame, sizeof lastFrame)}); }
};

class SheetDevice final : public PrinterDevice {
 public:
  explicit SheetDevice(std::vector<std::string>& sheets) : sheets_(sheets) {}
  void Open() override {}
  void Send(unsigned char byte) override { sheet_ += static_cast<char>(byte); }
  void EndSheet() override {
    sheets_.push_back(sheet_);
    sheet_.clear();
  }
  void Close() override {}

 private:
  std::vector<std::string>& sheets_;
  std::string sheet_;
};

std::string Number(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}

struct Kept {
  std::string sheet;
  float cost;
  float amvp;
};

// The roster as the terminal's roster file holds it: each final sheet appended whole.
class FileRoster final : public Roster {
 public:
  std::string file;
  std::vector<Kept> kept;
  void Keep(std::string_view sheet, float cost, float amvp) override {
    file.append(sheet);
    kept.push_back({std::string(sheet), cost, amvp});
  }
};

struct Run {
  int status = 0;
  std::size_t keysLeft = 0;
  std::vector<Wait> waits;
  std::vector<std::string> sheets;
  FileRoster roster;
};

Run RunWith(const ProgramOptions& options, std::string_view keys) {
  Run run;
  RecordingBackend backend;
  backend.TypeAhead(keys);
  Printer printer(std::make_unique<SheetDevice>(run.sheets));
  run.status = RunProgram(backend, printer, options, &run.roster);
  run.keysLeft = backend.KeysLeft();
  run.waits = std::move(backend.waits);
  return run;
}

// What the program holds beyond the screen: the team's record and the random source.
std::string StateOf(const ProgramState& state) {
  const Team& t = state.team;
  std::string text = state.displayMode + t.armorCode + "/" + t.shieldsAnswer + "/" + t.troopName +
                     "/" + t.movementName + "/" + std::to_string(state.random.state);
  const auto add = [&text](float value) { text += "/" + Number(value); };
  for (const float value : t.stepCost) add(value);
  for (const float value : t.weaponSlots) add(value);
  for (const float value : t.slotCost) add(value);
  for (const float value :
       {t.forceLevel, t.movementCost, t.armorDbBonus, t.troopMultiplier, t.troopQuality,
        t.offensiveBonus, t.defensiveBonus, t.hitPoints, t.totalCost, t.amvp}) {
    add(value);
  }
  return text;
}

std::string Codes(char* list) {
  std::string keys;
  for (char* at = list; *at;) {
    keys += static_cast<char>(std::strtol(at, &at, 10));
    if (*at == ',') ++at;
  }
  return keys;
}

void PrintRun(const Run& run) {
  std::printf("{\"status\":%d,\"keysLeft\":%zu,\"waits\":[", run.status, run.keysLeft);
  for (std::size_t i = 0; i < run.waits.size(); ++i) {
    const Wait& wait = run.waits[i];
    std::printf("%s{\"what\":\"%s\",\"at\":%lld,\"cells\":\"%s\"}", i ? "," : "", wait.what,
                static_cast<long long>(wait.at), wait.cells.c_str());
  }
  std::printf("],\"sheets\":[");
  for (std::size_t i = 0; i < run.sheets.size(); ++i) {
    std::printf("%s\"%s\"", i ? "," : "", Hex(run.sheets[i].data(), run.sheets[i].size()).c_str());
  }
  std::printf("],\"roster\":\"%s\",\"kept\":[",
              Hex(run.roster.file.data(), run.roster.file.size()).c_str());
  for (std::size_t i = 0; i < run.roster.kept.size(); ++i) {
    const Kept& kept = run.roster.kept[i];
    std::printf("%s{\"sheet\":\"%s\",\"cost\":%s,\"amvp\":%s}", i ? "," : "",
                Hex(kept.sheet.data(), kept.sheet.size()).c_str(), Number(kept.cost).c_str(),
                Number(kept.amvp).c_str());
  }
  std::printf("]}\n");
}

std::string Digest(const std::string& text) {
  std::uint64_t hash = 1469598103934665603ULL;  // FNV-1a
  for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  return Hex(&hash, sizeof hash);
}

// Every key a person could type at a wait: the printable characters, Enter, Escape,
// Backspace, Tab, and code 0 (the cursor and function keys).
std::vector<int> Candidates() {
  std::vector<int> keys = {0, 8, 9, 13, 27};
  for (int key = 32; key < 127; ++key) keys.push_back(key);
  return keys;
}

// The screen `after` is `before`, or `before` with the rows from some row down scrolled up
// by whole rows, blank rows coming in below: what a step shows of a key it refuses.
bool SameOrScrolled(const std::string& before, const std::string& after) {
  if (before == after) return true;
  constexpr std::size_t Row = ScreenColumns * 2 * 2;  // hex digits a row
  const auto row = [](const std::string& cells, int r) { return cells.substr(r * Row, Row); };
  const auto blank = [&](const std::string& cells, int r) {
    for (std::size_t c = 0; c < Row; c += 4) {
      if (cells.compare(r * Row + c, 2, "20") != 0) return false;
    }
    return true;
  };
  int top = 0;
  while (top < ScreenRows && row(before, top) == row(after, top)) ++top;
  for (int by = 1; top + by <= ScreenRows; ++by) {
    bool scrolled = true;
    for (int r = top; r < ScreenRows && scrolled; ++r) {
      scrolled = r + by < ScreenRows ? row(after, r) == row(before, r + by) : blank(after, r);
    }
    if (scrolled) return true;
  }
  return false;
}

// A key is taken at a wait when the program goes on with it. Read over, the program waits
// again at once, no time gone, nothing printed or kept, its team and random source as they
// were, its screen the same or scrolled by the refusal (the force level's menu ends a line for
// every key). At every key wait of the stream, before the stream's own key, each candidate
// key is tried in a child process (fork) that runs on to the program's next key wait, or its
// end, and says: read over, or a digest of what the program did and its state there, so that
// keys that do the same can be told from keys that do something else.
class TakesBackend final : public ScriptedBackend {
 public:
  explicit TakesBackend(FileRoster& roster, const std::vector<std::string>& sheets)
      : roster_(roster), sheets_(sheets) {}
  const ProgramState* state = nullptr;
  std::string json;  // [{"wait":N,"taken":{"code":"digest",...}},...]

  int ReadKey() override {
    Note("key");
    if (child_) Answer();
    Probe();
    return ScriptedBackend::ReadKey();
  }
  bool WaitForKeyDown(std::optional<Nanos> deadline) override {
    Note("pause");
    return ScriptedBackend::WaitForKeyDown(deadline);
  }
  void Finish(int row, int column) override {
    if (child_ && !finished) {
      Note("end");
      Answer();
    }
    ScriptedBackend::Finish(row, column);
  }

 private:
  struct Point {
    std::size_t waits;
    std::size_t sheets;
    std::size_t kept;
    std::string state;
  };

  void Note(const char* what) {
    waits_.push_back({what, Now(), Hex(&lastFrame, sizeof lastFrame)});
  }
  Point Here() const {
    return {waits_.size(), sheets_.size(), roster_.kept.size(), StateOf(*state)};
  }

  // In the child, at the wait after the candidate key: what became of it, to the parent.
  void Answer() {
    const Point now = Here();
    const Wait& was = waits_[from_.waits - 1];
    const Wait& is = waits_.back();
    const bool readOver = now.waits == from_.waits + 1 && std::strcmp(is.what, "key") == 0 &&
                          is.at == was.at && now.sheets == from_.sheets && now.kept == from_.kept &&
                          now.state == from_.state && SameOrScrolled(was.cells, is.cells);
    std::string said = readOver ? "-" : "";
    if (!readOver) {
      std::string done;
      for (std::size_t i = from_.waits; i < waits_.size(); ++i) {
        done += waits_[i].what + std::to_string(waits_[i].at) + waits_[i].cells + ";";
      }
      for (std::size_t i = from_.sheets; i < sheets_.size(); ++i) done += "sheet" + sheets_[i];
      for (std::size_t i = from_.kept; i < roster_.kept.size(); ++i)
        done += "kept" + roster_.kept[i].sheet;
      said = Digest(done + "state" + now.state);
    }
    const ssize_t written = write(answer_, said.data(), said.size());
    _exit(written == static_cast<ssize_t>(said.size()) ? 0 : 1);
  }

  void Probe() {
    json += std::string(json.empty() ? "" : ",") +
            "{\"wait\":" + std::to_string(waits_.size() - 1) + ",\"taken\":{";
    bool first = true;
    for (const int key : Candidates()) {
      int channel[2];
      if (pipe(channel) != 0) std::abort();
      std::fflush(nullptr);
      const pid_t child = fork();
      if (child < 0) std::abort();
      if (child == 0) {
        close(channel[0]);
        child_ = true;
        answer_ = channel[1];
        from_ = Here();
        DiscardTypeahead();
        TypeAhead(std::string(1, static_cast<char>(key)));
        return;  // the child reads the candidate and goes on
      }
      close(channel[1]);
      std::string said;
      char buffer[64];
      for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, got);
      close(channel[0]);
      int status = 0;
      waitpid(child, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || said.empty()) std::abort();
      if (said == "-") continue;
      json += std::string(first ? "" : ",") + "\"" + std::to_string(key) + "\":\"" + said + "\"";
      first = false;
    }
    json += "}}";
  }

  FileRoster& roster_;
  const std::vector<std::string>& sheets_;
  std::vector<Wait> waits_;
  bool child_ = false;
  int answer_ = -1;
  Point from_;
};

int Takes(const ProgramOptions& options, const std::string& keys) {
  std::vector<std::string> sheets;
  FileRoster roster;
  TakesBackend backend(roster, sheets);
  backend.TypeAhead(keys);
  Printer printer(std::make_unique<SheetDevice>(sheets));
  Console con(backend);
  ProgramState state;
  backend.state = &state;
  Devices devices{con, printer, &roster};
  try {
    RunTeams(state, devices, options);
  } catch (const EndOfInput&) {
    // The last wait was tried too.
  }
  printer.Close();
  EndRun(con);  // where a child whose key ended the run answers
  std::printf("[%s]\n", backend.json.c_str());
  return 0;
}

int PrintForms(const char* list) {
  std::printf("[");
  for (const char* at = list; *at;) {
    char* end = nullptr;
    const float value = std::strtof(at, &end);
    std::printf("%s\"%s\"", at == list ? "" : ",", PrintForm(value).c_str());
    at = *end == ',' ? end + 1 : end;
  }
  std::printf("]\n");
  return 0;
}

int Cp437Table() {
  std::printf("[");
  for (int code = 0; code < 256; ++code) {
    std::printf("%s%u", code ? "," : "", UnicodeFromCp437(static_cast<std::uint8_t>(code)));
  }
  std::printf("]\n");
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: reference_run [--takes] HH:MM:SS.cc CODE,CODE,... | --print-form "
               "VALUE,... | --cp437\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--cp437") == 0) return Cp437Table();
  if (argc == 3 && std::strcmp(argv[1], "--print-form") == 0) return PrintForms(argv[2]);
  const bool takes = argc == 4 && std::strcmp(argv[1], "--takes") == 0;
  if (argc != 3 && !takes) return Usage();
  ProgramOptions options;
  options.startTime = ParseTimeOfDay(argv[argc - 2]);
  if (!options.startTime) {
    std::fprintf(stderr, "reference_run: not a time of day: %s\n", argv[argc - 2]);
    return 2;
  }
  const std::string keys = Codes(argv[argc - 1]);
  if (takes) return Takes(options, keys);
  PrintRun(RunWith(options, keys));
  return 0;
}
