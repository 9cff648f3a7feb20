// Runs one construction step headless with scripted keys and keeps the screen as it stood at
// every key wait.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/driver.h"
#include "console/console.h"
#include "support/screen.h"
#include "support/scripted_backend.h"
#include "team/team.h"

using StepFunction = void (*)(ProgramState&, Console&);

struct StepRun {
  ScriptedBackend backend;
  Console con{backend};
  ProgramState state;
  std::vector<Grid> waits;     // the screen at each key wait, in order
  std::vector<long> presents;  // how many presents had happened by each key wait

  explicit StepRun(const std::string& mode = "C") {
    state.displayMode = mode;
    FillWeaponCatalog(state);
    backend.onKeyWait = [this](ScriptedBackend& b) {
      waits.push_back(b.lastFrame);
      presents.push_back(b.presents);
    };
  }

  // Runs the step over `keys`; the step must take every key and then end.
  void Run(StepFunction step, std::string_view keys) {
    backend.TypeAhead(keys);
    const std::size_t before = waits.size();
    ASSERT_NO_THROW(step(state, con)) << "the step wanted more keys than " << Printable(keys);
    EXPECT_EQ(backend.KeysLeft(), 0u) << "the step ended before taking all of " << Printable(keys);
    EXPECT_EQ(waits.size() - before, keys.size());
  }

  // The screen at key wait `i`; a missing wait fails the test and gives a blank screen.
  const Grid& Wait(std::size_t i) {
    if (i < waits.size()) return waits[i];
    ADD_FAILURE() << "the step waited for " << waits.size() << " keys, not " << i + 1;
    return blank_;
  }

  static std::string Printable(std::string_view keys) {
    std::string out = "\"";
    for (char c : keys) {
      if (c >= 32 && c < 127) {
        out += c;
      } else {
        out += "\\" + std::to_string(static_cast<unsigned char>(c));
      }
    }
    return out + "\"";
  }

 private:
  Grid blank_{};
};

// Row 2 of a step screen: the title, a space and full blocks to column 80.
inline std::string TitleRow(std::string_view title) {
  std::string row = std::string(title) + " ";
  for (std::size_t i = row.size(); i < 80; ++i) row += "\xE2\x96\x88";
  return row;
}

// A colour-layer row of `count` cells in colour `digit`, then `rest` after it.
inline std::string Colored(char digit, std::size_t count, std::string_view rest = "") {
  return std::string(count, digit) + std::string(rest);
}

inline void ExpectScreen(const Grid& frame, const std::vector<std::string>& text,
                         const std::vector<std::string>& colours) {
  EXPECT_EQ(TextRows(frame), Rows25(text)) << Numbered(TextRows(frame));
  EXPECT_EQ(ColorRows(frame), Rows25(colours)) << Numbered(ColorRows(frame));
}

// The text of one screen row from `column` on, trailing blanks trimmed.
inline std::string RowFrom(const Grid& frame, int row, int column) {
  const std::string text = TextRows(frame)[row - 1];
  return column - 1 < static_cast<int>(text.size()) ? text.substr(column - 1) : "";
}
