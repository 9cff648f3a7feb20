// The fixed price catalogues the construction steps draw their keys, names and prices from.
#pragma once

#include <string_view>

struct ForceRow {
  char key;
  int level;
  double cost;
  std::string_view menuLine;
  std::string_view name;  // what the level's weapons are, as its menu line says
};
inline constexpr ForceRow ForceTable[] = {
    {'1', 1, 1000, "  1       1.0K    Conventional Small Arms", "Conventional Small Arms"},
    {'2', 2, 1500, "  2       1.5K    Heavy Small Arms", "Heavy Small Arms"},
    {'3', 3, 3000, "  3       3.0K    RPG Launchers and Energy Rifles",
     "RPG Launchers and Energy Rifles"},
    {'4', 4, 9000, "  4       9.0K    Heavy Support Energy Weapons",
     "Heavy Support Energy Weapons"},
    {'5', 5, 18000, "  5      18.0K    Portable Missile Launchers", "Portable Missile Launchers"},
};

struct ArmorRow {
  char key;
  std::string_view code;
  double dbBonus;
  double costPerLevel;
  std::string_view label;  // menu label, 23 characters, followed by the price
};
inline constexpr ArmorRow ArmorTable[] = {
    {'N', "NA", 20, 0, "(N)o Armor             "},
    {'L', "LBA", 15, 150, "(L)ight Body Armor     "},
    {'P', "PPA", 10, 1000, "(P)liable Plate Armor  "},
    {'M', "MA", 5, 1500, "(M)esh Armor           "},
    {'A', "AEX", 0, 3000, "(A)rmored Exoskeleton  "},
};

inline constexpr double ShieldsCostPerLevel = 8000;
inline constexpr double ShieldsDbBonus = 30;

struct SpecialWeaponRow {
  int number;
  char key;
  std::string_view sheetName;  // exactly six characters
  double price;
  std::string_view menuLine;
};
inline constexpr SpecialWeaponRow SpecialWeaponTable[] = {
    {1, 'S', "SCDP  ", 1000, "(S)CDPs        1.0k"},
    {2, 'A', "AAIM  ", 1000, "(A)AIMs        1.0k"},
    {3, 'C', "CHEM  ", 1000, "(C)HEMs        1.0k"},
    {4, 'K', "MASK  ", 1000, "MAS(K)s        1.0k"},
    {5, 'T', "MORT  ", 1000, "MOR(T)s        1.0k"},
    {6, 'I', "I-Mine", 500, "(I)-Mine       0.5k"},
    {7, 'V', "V-Mine", 1500, "(V)-Mine       1.5k"},
    {8, 'R', "READ  ", 2000, "(R)EAD         2.0k"},
};
inline constexpr int IMine = 6;
inline constexpr int VMine = 7;

struct TroopRow {
  char key;
  std::string_view name;
  double quality;
  float multiplier;  // single precision: 0.5 and 0.1 are the floats nearest them
  std::string_view menuLine;
};
inline constexpr TroopRow TroopTable[] = {
    {'G', "Guard", 10, 50, "(G)uard             10"},
    {'C', "Commando", 9, 25, "(C)ommando           9"},
    {'E', "Elite", 8, 15, "(E)lite              8"},
    {'S', "Storm", 7, 10, "(S)torm              7"},
    {'K', "Shock", 6, 5, "Shoc(k)              6"},
    {'D', "Grenadier", 5, 3, "Grena(d)ier          5"},
    {'M', "Marine", 4, 2, "(M)arine             4"},
    {'R', "Regular", 3, 1, "(R)egular            3"},
    {'P', "Poor", 2, 0.5f, "(P)oor               2"},
    {'W', "Raw", 1, 0.1f, "Ra(w)                1"},
};

struct MovementRow {
  char key;
  std::string_view name;
  int mp;  // 0: no movement allowance shown
  double costPerLevel;
  std::string_view label;  // 18-character label, followed by the price; "(N)one" has none
};
inline constexpr MovementRow MovementTable[] = {
    // "Hoppper" with three p's is the name the sheet has always shown: kept as it is.
    {'H', "Hoppper", 6, 1500, "(H)opper       6  "},
    {'G', "Gravitic", 8, 3500, "(G)ravitic     8  "},
    {'Y', "Hydrographic", 4, 1000, "H(y)drographic 4  "},
    {'N', "", 0, 0, "(N)one"},
};
