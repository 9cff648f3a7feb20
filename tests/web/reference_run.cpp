// The program run headless on the console model, for the browser tests to compare the page
// with, as JSON on standard output:
//   reference_run HH:MM:SS.cc CODE,CODE,...          every screen the run waits on, every
//                                                    sheet it prints, its roster file
//   reference_run --takes HH:MM:SS.cc CODE,CODE,...  at each key wait of the run, which keys
//                                                    that wait takes and what each then does
//   reference_run --print-form VALUE,VALUE,...       the program's print form of each float
//   reference_run --cp437                            what each code page 437 code shows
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
  bool operator==(const Wait& o) const {
    return std::strcmp(what, o.what) == 0 && at == o.at && cells == o.cells;
  }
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
  std::string state;        // the team and the random source at the end (RunTeamsWith)
  bool keysRanOut = false;  // the run waits for a key after the last (RunTeamsWith)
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

// The run as RunProgram runs it, its state kept for a look at the end.
Run RunTeamsWith(const ProgramOptions& options, std::string_view keys) {
  Run run;
  RecordingBackend backend;
  backend.TypeAhead(keys);
  Printer printer(std::make_unique<SheetDevice>(run.sheets));
  Console con(backend);
  ProgramState state;
  Devices devices{con, printer, &run.roster};
  try {
    RunTeams(state, devices, options);
  } catch (const EndOfInput&) {
    run.keysRanOut = true;
  }
  run.state = StateOf(state);
  printer.Close();
  EndRun(con);
  run.waits = std::move(backend.waits);
  return run;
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

// What a run does after its waits up to `from`: the waits that follow it (the end left out,
// which comes when the keys run out), what it printed and kept, the state it ended in.
std::string After(const Run& run, std::size_t from) {
  std::string said;
  for (std::size_t i = from; i < run.waits.size(); ++i) {
    const Wait& wait = run.waits[i];
    if (std::strcmp(wait.what, "end") == 0 && i + 1 == run.waits.size()) break;
    said += wait.what + std::to_string(wait.at) + wait.cells + ";";
  }
  for (const std::string& sheet : run.sheets) said += "sheet" + sheet;
  return said + "roster" + run.roster.file + "state" + run.state;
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
// every key). For each key wait the stream reaches: the taken keys, each with a digest of all
// the run then does with the rest of the stream (every wait and its screen, every sheet and
// roster entry, the state at the end), so that keys that do the same can be told from keys
// that do something else.
int Takes(const ProgramOptions& options, const std::string& keys) {
  const std::vector<int> candidates = Candidates();
  std::printf("[");
  for (std::size_t typed = 0; typed <= keys.size(); ++typed) {
    const std::string prefix = keys.substr(0, typed);
    const Run upTo = RunTeamsWith(options, prefix);
    if (!upTo.keysRanOut) break;
    const std::size_t waits = upTo.waits.size() - 1;  // the end left out
    const Wait& wait = upTo.waits[waits - 1];
    std::printf("%s{\"keysTyped\":%zu,\"wait\":%zu,\"taken\":{", typed ? "," : "", typed,
                waits - 1);
    bool first = true;
    for (const int key : candidates) {
      const std::string typedKey(1, static_cast<char>(key));
      const Run next = RunTeamsWith(options, prefix + typedKey);
      const bool readOver = next.keysRanOut && next.waits.size() == upTo.waits.size() + 1 &&
                            std::strcmp(next.waits[waits].what, "key") == 0 &&
                            next.waits[waits].at == wait.at && next.state == upTo.state &&
                            next.sheets == upTo.sheets && next.roster.file == upTo.roster.file &&
                            SameOrScrolled(wait.cells, next.waits[waits].cells);
      if (readOver) continue;
      const Run with = RunTeamsWith(options, prefix + typedKey + keys.substr(typed));
      std::printf("%s\"%d\":\"%s\"", first ? "" : ",", key, Digest(After(with, waits)).c_str());
      first = false;
    }
    std::printf("}}");
  }
  std::printf("]\n");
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
