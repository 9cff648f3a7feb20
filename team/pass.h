// What a construction pass starts from, what it draws on and prints to, and what the editing
// loop hands back at its end.
#pragma once

class Console;
class Printer;
class Roster;

enum class EntryPoint { FromForce, FromArmor, FromSpecialWeapons, FromTroopType, FromMovement };

struct PassResult {
  enum class Kind { Restart, NewTeam, EndOfRun };
  Kind kind = Kind::EndOfRun;
  EntryPoint entry = EntryPoint::FromForce;  // for Restart

  static PassResult Restart(EntryPoint e) { return {Kind::Restart, e}; }
  static PassResult NewTeam() { return {Kind::NewTeam, EntryPoint::FromForce}; }
  static PassResult EndOfRun() { return {Kind::EndOfRun, EntryPoint::FromForce}; }
};

struct Devices {
  Console& console;
  Printer& printer;
  Roster* roster = nullptr;  // where final sheets are kept; none: they are not
};
