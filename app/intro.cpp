#include "app/intro.h"

#include "console/console.h"
#include "console/furniture.h"

namespace {

constexpr const char* CreditLine = "A team builder's cost sheet";

// Arrows run in from the left along a row, each one faster than the one before.
void RunArrows(Console& con, int row, int count) {
  for (int r = 1; r <= count; ++r) {
    con.MoveCursor(row, r);
    con.WriteLine(">");
    con.BusyDelay(static_cast<int>((30 - r) * 1.5));
  }
}

}  // namespace

void SlideInText(Console& con, int row, int column, std::string_view text, double delay) {
  for (int i = static_cast<int>(text.size()); i >= 1; --i) {
    const std::string_view c = text.substr(i - 1, 1);
    if (c == " ") continue;
    for (int x = 1; x <= i - 2 + column; ++x) {
      con.MoveCursor(row, x);
      con.WriteLine(c);
      con.BusyDelay(delay);
      con.MoveCursor(row, x);
      con.WriteLine(" ");
    }
    con.MoveCursor(row, i - 1 + column);
    con.WriteLine(c);
    con.Tone(50, 0.4);
  }
}

std::string RunIntro(Console& con, DisplayDefault byDefault) {
  con.Clear();
  con.MoveCursor(8, 20);
  con.Write("Color or Monocrome Display (C/m) ?");  // "Monocrome" as it always read: kept
  const std::string key = UpperKey(con.ReadKey({{'C', "Color"}, {'M', "Monochrome"}}));
  const std::string mode =
      byDefault == DisplayDefault::Monochrome ? (key == "C" ? "C" : "M") : (key == "M" ? "M" : "C");
  const bool colour = IsColour(mode);
  con.Clear();
  // The PC's colours need its black screen: on a light theme yellow and cyan would fade.
  if (colour) con.UsePalette(Palette::Pc);

  if (colour) con.SetColor(1, 0);
  RunArrows(con, 5, 28);
  if (colour) con.SetColor(3, 0);
  con.MoveCursor(5, 30);
  con.WriteLine("KORVANTH");

  if (colour) con.SetColor(1, 0);
  RunArrows(con, 7, 27);
  if (colour) con.SetColor(3, 0);
  con.MoveCursor(7, 29);
  con.WriteLine("VELDRASK");

  if (colour) con.SetColor(2, 0);
  SlideInText(con, 10, 30, "INFANTRY TEAM", 10);
  SlideInText(con, 11, 26, "CONSTRUCTION AND COST", 10);
  con.Pause(2);

  con.MoveCursor(20, 50);
  con.WriteLine("v.1.00  23 March 1992");
  con.MoveCursor(21, 50);
  con.WriteLine(CreditLine);
  con.Pause(2);
  return mode;
}
