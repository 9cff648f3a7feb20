// The title bar and the menu lines, in colour and in monochrome.
#include "console/furniture.h"

#include <gtest/gtest.h>

#include "console/console.h"
#include "support/screen.h"
#include "support/scripted_backend.h"

namespace {

const std::string Block = "\xE2\x96\x88";

std::string Blocks(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += Block;
  return s;
}

struct FurnitureFixture : ::testing::Test {
  ScriptedBackend backend;
  Console con{backend};

  // Leaves something on every row, row 25 included, so a missing clear shows, and the window
  // of a step screen in force.
  void Scribble() {
    con.ResetTextWindow();
    for (int r = 1; r <= 25; ++r) {
      con.MoveCursor(r, 1);
      con.Write("old " + std::to_string(r));
    }
    con.SetTextWindow(4, 24);
  }
};

// ---- Title bar ----

struct TitleCase {
  std::string title;
  int blocks;
};

class TitleBarTest : public FurnitureFixture, public ::testing::WithParamInterface<TitleCase> {};

TEST_P(TitleBarTest, FillsRowTwoExactlyAndOpensTheWindowBelow) {
  const TitleCase& c = GetParam();
  Scribble();
  ShowStepTitle(con, c.title, "C");

  // Trailing blanks are trimmed: a 79-character title ends the row with its space.
  const std::string bar = c.blocks > 0 ? c.title + " " + Blocks(c.blocks) : c.title;
  EXPECT_EQ(TextRows(con), Rows25({"", bar})) << Numbered(TextRows(con));
  // Every cell of row 2 was written in the bar's colour, the space in column 80 included.
  EXPECT_EQ(ColorRows(con), Rows25({"", std::string(80, '3')})) << Numbered(ColorRows(con));
  EXPECT_EQ(con.CursorRow(), 4);
  EXPECT_EQ(con.CursorColumn(), 1);
  EXPECT_EQ(con.WindowTop(), 4);
  EXPECT_EQ(con.WindowBottom(), 24);
  EXPECT_EQ(con.Attribute(), 7);
}

INSTANTIATE_TEST_SUITE_P(
    Titles, TitleBarTest,
    ::testing::Values(TitleCase{"Step 1 : Select Force Level", 52},
                      TitleCase{"Step 4 : Select Special Weapons/Capabilities", 35},
                      TitleCase{"Editing Loop", 67}, TitleCase{std::string(79, 'T'), 0}));

TEST_F(FurnitureFixture, MonochromeTitleBarNeverChangesTheColour) {
  con.SetColor(4, 0);  // whatever was set before stays in force
  ShowStepTitle(con, "Step 2 : Select Armor", "M");
  std::vector<std::string> colours = ColorRows(con);
  for (int r = 1; r <= 25; ++r) {
    EXPECT_EQ(colours[r - 1], std::string(80, '4')) << "row " << r;
  }
  EXPECT_EQ(con.Attribute(), 4);
}

TEST_F(FurnitureFixture, MonochromeTitleBarInTheDefaultColourHasNoColourLayer) {
  ShowStepTitle(con, "Step 2 : Select Armor", "M");
  EXPECT_EQ(TextRows(con)[1], "Step 2 : Select Armor " + Blocks(58));
  EXPECT_EQ(ColorRows(con), Rows25({}));
}

TEST_F(FurnitureFixture, ClearingAndScrollingTheWindowKeepTheTitleBar) {
  ShowStepTitle(con, "Step 1 : Select Force Level", "C");
  const std::string bar = "Step 1 : Select Force Level " + Blocks(52);
  for (int i = 1; i <= 30; ++i) con.WriteLine("line " + std::to_string(i));
  EXPECT_EQ(TextRows(con)[3], "line 11") << "the window scrolled";
  EXPECT_EQ(TextRows(con)[22], "line 30");
  EXPECT_EQ(TextRows(con)[23], "");

  con.ClearWindow();
  EXPECT_EQ(TextRows(con), Rows25({"", bar})) << Numbered(TextRows(con));
  EXPECT_EQ(ColorRows(con), Rows25({"", std::string(80, '3')}));
  EXPECT_EQ(con.CursorRow(), 4);
  EXPECT_EQ(con.CursorColumn(), 1);
}

// ---- Menu lines ----

struct MenuCase {
  std::string text;
  MenuStyle style;
  std::string colourRow;  // the colour layer of the line in colour mode
};

class MenuLineTest : public FurnitureFixture, public ::testing::WithParamInterface<MenuCase> {
 protected:
  void SetUp() override { ShowStepTitle(con, "Step 2 : Select Armor", "C"); }
};

TEST_P(MenuLineTest, ColourHighlightsOnlyTheHotkeys) {
  const MenuCase& c = GetParam();
  ShowMenuLine(con, c.text, "C", c.style);
  EXPECT_EQ(TextRows(con)[3], c.text);
  EXPECT_EQ(ColorRows(con)[3], c.colourRow);
  EXPECT_EQ(con.Attribute(), 7) << "normal text follows the line";
  EXPECT_EQ(con.CursorRow(), 5);
  EXPECT_EQ(con.CursorColumn(), 1);
}

TEST_P(MenuLineTest, MonochromePrintsTheWholeLineInTheColourAlreadySet) {
  const MenuCase& c = GetParam();
  con.SetColor(4, 0);
  ShowMenuLine(con, c.text, "M", c.style);
  EXPECT_EQ(TextRows(con)[3], c.text);
  EXPECT_EQ(ColorRows(con)[3], std::string(c.text.size(), '4'));
  EXPECT_EQ(con.Attribute(), 4);
  EXPECT_EQ(con.CursorRow(), 5);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, MenuLineTest,
    ::testing::Values(MenuCase{"(N)o Armor", MenuStyle::Item, "eee"},
                      MenuCase{"Grena(d)ier", MenuStyle::Item, ".....eee"},
                      MenuCase{"         (A)rmor/Shields", MenuStyle::Item, ".........eee"},
                      MenuCase{"(Y)es or (N)o", MenuStyle::Item, "eee......eee"},
                      MenuCase{"Type of Armor          Cost", MenuStyle::Header,
                               std::string(27, '9')},
                      MenuCase{"(L)ight Body Armor", MenuStyle::Header, std::string(18, '9')}));

TEST_F(FurnitureFixture, ItemWithoutParenthesesKeepsTheCurrentColour) {
  con.SetColor(2, 0);
  ShowMenuLine(con, "plain words", "C", MenuStyle::Item);
  EXPECT_EQ(ColorRows(con)[0], std::string(11, '2'));
  EXPECT_EQ(con.Attribute(), 2);
}

// An item line goes out one character at a time, so from the middle of a row it runs on into the
// next; a header is one item and moves to the next row as a whole.
TEST_F(FurnitureFixture, ItemLineIsWrittenCharacterByCharacterAndHeaderAsOneItem) {
  con.MoveCursor(1, 75);
  ShowMenuLine(con, "(A)rmor/Shields", "C", MenuStyle::Item);
  EXPECT_EQ(TextRows(con)[0], std::string(74, ' ') + "(A)rmo");
  EXPECT_EQ(TextRows(con)[1], "r/Shields");

  con.MoveCursor(5, 75);
  ShowMenuLine(con, "Armor Shields", "C", MenuStyle::Header);
  EXPECT_EQ(TextRows(con)[4], "");
  EXPECT_EQ(TextRows(con)[5], "Armor Shields");
}

}  // namespace
