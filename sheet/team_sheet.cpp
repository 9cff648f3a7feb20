#include "sheet/team_sheet.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "console/console.h"
#include "console/furniture.h"
#include "printer/printer.h"

namespace {

// The screen and the paper show the same lines, except a heading on screen only and a third
// empty line before the cost rule on paper only.
enum class Medium { Screen, Paper };

// A text, or an amount written in print form. Items of one line follow each other directly.
using SheetItem = std::variant<std::string_view, float>;
using SheetLine = std::vector<SheetItem>;

constexpr int ForceLevels = 5;
constexpr int SlotCount = 5;
constexpr std::string_view DoubleRule = "==============================";
constexpr std::string_view SingleRule = "------------------------------";

// The texts point into `state`, which must outlive the lines.
std::vector<SheetLine> SheetLines(const ProgramState& state, Medium medium) {
  const Team& team = state.team;
  std::vector<SheetLine> lines;
  if (medium == Medium::Screen) lines.push_back({"Your team as it now exists :"});
  lines.push_back({DoubleRule});
  lines.push_back({"ID:_________  AT : ", team.armorCode});
  lines.push_back({"OB : ", team.offensiveBonus, "     DB : ", team.defensiveBonus});

  SheetLine force{" Force "};
  for (int level = 1; level <= ForceLevels; ++level) {
    force.push_back(level <= team.forceLevel ? "O " : "X ");
  }
  lines.push_back(force);
  lines.push_back({"       1 2 3 4 5"});

  lines.push_back({"Type/Quality :", team.troopName, "/", team.troopQuality});
  lines.push_back({"Hit Points :", team.hitPoints, "____________"});
  lines.push_back({SingleRule});
  const int slots = std::min(CountingSlots(team), SlotCount);
  for (int slot = 1; slot <= slots; ++slot) {
    const int weapon = static_cast<int>(team.weaponSlots[slot]);
    if (weapon > 0) lines.push_back({state.weaponCatalog.at(weapon).sheetName, "     O"});
  }
  lines.push_back({SingleRule});

  SheetLine notes{"Notes :"};
  if (team.shieldsAnswer == "Y") notes.push_back(" Shields");
  lines.push_back(notes);
  lines.push_back({team.movementName});
  lines.push_back({});
  lines.push_back({});
  if (medium == Medium::Paper) lines.push_back({});
  lines.push_back({SingleRule});
  lines.push_back({"Cost = ", team.totalCost, "    AMVP = ", team.amvp});
  return lines;
}

// Writes the lines through the console or the printer, whose writing operations share their
// names and rules: the last item of a line is written with its line end.
template <typename Output>
void WriteLines(const std::vector<SheetLine>& lines, Output& out) {
  for (const SheetLine& line : lines) {
    if (line.empty()) {
      out.WriteLine("");
      continue;
    }
    for (std::size_t i = 0; i < line.size(); ++i) {
      const bool last = i + 1 == line.size();
      if (const auto* text = std::get_if<std::string_view>(&line[i])) {
        last ? out.WriteLine(*text) : out.Write(*text);
      } else {
        const float amount = std::get<float>(line[i]);
        last ? out.WriteNumberLine(amount) : out.WriteNumber(amount);
      }
    }
  }
}

// Keeps what the channel sends instead of printing it.
class SheetBytes final : public PrinterDevice {
 public:
  explicit SheetBytes(std::string& bytes) : bytes_(bytes) {}
  void Open() override {}
  void Send(unsigned char byte) override { bytes_ += static_cast<char>(byte); }
  void Close() override {}

 private:
  std::string& bytes_;
};

}  // namespace

void ShowTeamSheet(const ProgramState& state, Console& con) {
  ShowStepTitle(con, "Editing Loop", state.displayMode);
  WriteLines(SheetLines(state, Medium::Screen), con);
}

void PrintTeamSheet(const ProgramState& state, Printer& printer) {
  WriteLines(SheetLines(state, Medium::Paper), printer);
  printer.EndSheet();
}

std::string PaperSheet(const ProgramState& state) {
  std::string bytes;
  Printer channel(std::make_unique<SheetBytes>(bytes));
  PrintTeamSheet(state, channel);
  return bytes;
}
