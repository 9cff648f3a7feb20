// What each key wait says it takes: the words of its choices, and that the keys it offers are
// exactly the keys that do something there, judged by running the program on every key.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/driver.h"
#include "console/console.h"
#include "console/furniture.h"
#include "printer/printer.h"
#include "support/scripted_backend.h"
#include "team/pass.h"

namespace {

TEST(MenuWords, AreTheLineWithoutItsHotkeyMarksAndWhatStandsBesideIt) {
  const struct {
    const char* line;
    const char* words;
  } cases[] = {
      {"(L)ight Body Armor     ", "Light Body Armor"},
      {"(A)rmored Exoskeleton  ", "Armored Exoskeleton"},
      {"(N)one", "None"},
      {"MAS(K)s        1.0k", "MASKs"},
      {"(I)-Mine       0.5k", "I-Mine"},
      {"Shoc(k)              6", "Shock"},
      {"(G)uard             10", "Guard"},
      {"H(y)drographic 4  ", "Hydrographic"},
      {"Change : (F)orce level", "Force level"},
      {"         (A)rmor/Shields", "Armor/Shields"},
      {"(N)o Changes", "No Changes"},
      {"(R)e-roll", "Re-roll"},
      {"  plain text", "plain text"},
  };
  for (const auto& c : cases) EXPECT_EQ(MenuWords(c.line), c.words) << c.line;
}

class NoPrinter final : public PrinterDevice {
 public:
  void Open() override {}
  void Send(unsigned char) override {}
  void Close() override {}
};

// Where the program stands at a key wait: what it holds, what it offers, what it shows.
struct Standing {
  ProgramState state;
  std::vector<Choice> offer;
  Grid screen;
};

bool Same(const Standing& a, const Standing& b) {
  const Team& x = a.state.team;
  const Team& y = b.state.team;
  const auto fields = [](const Team& t) {
    return std::tie(t.forceLevel, t.stepCost, t.movementCost, t.armorCode, t.armorDbBonus,
                    t.shieldsAnswer, t.weaponSlots, t.slotCost, t.troopMultiplier, t.troopName,
                    t.troopQuality, t.movementName, t.offensiveBonus, t.defensiveBonus, t.hitPoints,
                    t.totalCost, t.amvp);
  };
  const auto offered = [](const std::vector<Choice>& offer) {
    std::vector<std::tuple<char, std::string, bool>> out;
    for (const Choice& c : offer) out.emplace_back(c.key, c.words, c.enabled);
    return out;
  };
  return fields(x) == fields(y) && a.state.displayMode == b.state.displayMode &&
         a.state.random.state == b.state.random.state && offered(a.offer) == offered(b.offer) &&
         a.screen == b.screen;
}

// The program over `keys`: where it stood at each key wait, the last one where the keys ran
// out (none when the run ended before). `afterTitle`: the run starts at the first team in that
// display mode, as the title would leave it, without the title's animation.
std::vector<Standing> RunKeys(const std::string& keys, std::optional<std::string> afterTitle) {
  ScriptedBackend backend;
  Console con(backend);
  Printer printer{std::make_unique<NoPrinter>()};
  ProgramState state;
  Devices devices{con, printer};
  std::vector<Standing> standings;
  backend.onKeyWait = [&](ScriptedBackend& b) {
    standings.push_back({state, b.lastOffer, b.lastFrame});
  };
  backend.TypeAhead(keys);
  ProgramOptions options;
  options.startTime = TimeOfDay{12, 0, 0, 0};
  try {
    if (!afterTitle) {
      RunTeams(state, devices, options);
      return standings;
    }
    state.random.SeedFromTime(12, 0, 0, 0);
    FillWeaponCatalog(state);
    state.displayMode = *afterTitle;
    PassResult pass = PassResult::NewTeam();
    while (pass.kind != PassResult::Kind::EndOfRun) {
      if (pass.kind == PassResult::Kind::NewTeam) ResetForNewTeam(state);
      pass = RunConstructionSequence(state, devices, pass.entry);
    }
  } catch (const EndOfInput&) {
  }
  return standings;
}

// Every key a person can type as one character, and the keys without one (code 0).
std::string EveryKey() {
  std::string keys(1, '\0');
  for (int code : {8, 9, 13, 27}) keys += static_cast<char>(code);
  for (int code = 32; code < 127; ++code) keys += static_cast<char>(code);
  return keys;
}

// At every key wait of a stream: each enabled choice moves the program on; every other key
// either leaves it where it stands or does exactly what one of the enabled choices does (so a
// host's buttons leave nothing out); a refused choice leaves it where it stands. A wait that
// offers nothing goes on with any key, and Space stands for them all.
void ExpectOffersMatchWhatEachKeyDoes(const std::string& stream,
                                      std::optional<std::string> afterTitle = "C") {
  const std::vector<Standing> waits = RunKeys(stream, afterTitle);
  ASSERT_EQ(waits.size(), stream.size() + 1) << "the stream must end at a key wait";
  for (std::size_t i = 0; i < stream.size(); ++i) {
    const Standing& here = waits[i];
    const std::string before = stream.substr(0, i);
    std::vector<Choice> offer = here.offer;
    if (offer.empty()) offer.push_back({' ', "Continue"});
    // Where each key leads: the next wait, or nothing when the run ends.
    const auto after = [&](char key) -> std::optional<Standing> {
      std::vector<Standing> next = RunKeys(before + key, afterTitle);
      if (next.size() <= i + 1) return std::nullopt;
      return next[i + 1];
    };
    std::vector<std::optional<Standing>> chosen;
    for (const Choice& choice : offer) {
      std::optional<Standing> next = after(choice.key);
      const bool moves = !next || !Same(*next, here);
      EXPECT_EQ(moves, choice.enabled) << "wait " << i << " of \"" << stream << "\": choice '"
                                       << choice.key << "' (" << choice.words << ")";
      if (choice.enabled) chosen.push_back(next);
    }
    for (char key : EveryKey()) {
      const std::optional<Standing> next = after(key);
      if (next && Same(*next, here)) continue;
      bool likeAChoice = false;
      for (const std::optional<Standing>& c : chosen) {
        likeAChoice = likeAChoice || (!c && !next) || (c && next && Same(*c, *next));
      }
      EXPECT_TRUE(likeAChoice) << "wait " << i << " of \"" << stream << "\": key "
                               << static_cast<int>(static_cast<unsigned char>(key))
                               << " does what no offered choice does";
    }
  }
}

TEST(Offers, AreExactlyWhatEachWaitTakes_TheColourQuestion) {
  ExpectOffersMatchWhatEachKeyDoes("c", std::nullopt);
}

TEST(Offers, AreExactlyWhatEachWaitTakes) {
  const char* const streams[] = {
      // the road
      "2lnSN",
      // force 1: one slot, so a second weapon is refused until the first is taken off; the
      // mines exclude each other
      "1ayIVISAN",
      // Raw, Gravitic; a re-roll; the sheet; force raised to 5 and lowered to 3 with the picks
      // kept above it
      "5aYSVRKNwg xr  xxf3pn",
      "2lnSNeg     xf5mnRN",
      // no changes, no print, another team
      "2lnsnegxxxxxxnny1",
  };
  for (const char* stream : streams) ExpectOffersMatchWhatEachKeyDoes(stream);
}

TEST(Offers, AreExactlyWhatEachWaitTakes_InMonochrome) {
  ExpectOffersMatchWhatEachKeyDoes("3pySCTKNrh xxxxxxn", "M");
}

TEST(Offers, SayTheWordsOfEachWait) {
  const std::vector<Standing> waits = RunKeys("c3lnSN", std::nullopt);
  ASSERT_GE(waits.size(), 6u);
  const auto words = [](const std::vector<Choice>& offer) {
    std::vector<std::string> out;
    for (const Choice& c : offer) out.push_back(std::string(1, c.key) + " " + c.words);
    return out;
  };
  using Words = std::vector<std::string>;
  EXPECT_EQ(words(waits[0].offer), (Words{"C Color", "M Monochrome"}));
  EXPECT_EQ(words(waits[1].offer),
            (Words{"1 1 Conventional Small Arms", "2 2 Heavy Small Arms",
                   "3 3 RPG Launchers and Energy Rifles", "4 4 Heavy Support Energy Weapons",
                   "5 5 Portable Missile Launchers"}));
  EXPECT_EQ(words(waits[2].offer),
            (Words{"N No Armor", "L Light Body Armor", "P Pliable Plate Armor", "M Mesh Armor",
                   "A Armored Exoskeleton"}));
  EXPECT_EQ(words(waits[3].offer), (Words{"Y Yes", "N No"}));
  EXPECT_EQ(words(waits[4].offer), (Words{"S SCDPs", "A AAIMs", "C CHEMs", "K MASKs", "T MORTs",
                                          "I I-Mine", "V V-Mine", "R READ", "N None"}));
}

}  // namespace
