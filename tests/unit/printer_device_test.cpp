#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/loop.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "printer/device_choice.h"
#include "printer/line_printer.h"

namespace {

using std::chrono::milliseconds;
using namespace std::string_literals;

// Given to each LinePrinterDevice built directly here; it is short because the full-fifo test has
// to wait until the device gives up.
constexpr milliseconds ShortLimit{20};

// A missing file reads as "", just like an empty one, so a test that cares about the difference
// needs Exists or stat as well.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// lstat looks at the name itself, so a symbolic link counts as existing even when its target does
// not.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The message of the failure `action` throws, or "" when it throws none.
template <typename Action>
std::string FailureOf(Action action) {
  // Only PrinterFailure is turned into text; an exception of another type passes through and fails
  // the test in its own right.
  try {
    action();
  } catch (const PrinterFailure& failure) {
    return failure.message;
  }
  return "";
}

// Stops at the first refused byte and does not end the sheet. For a regular file, "" therefore
// means that the bytes were accepted, not that they are in the file yet.
std::string SendAll(PrinterDevice& device, const std::string& bytes) {
  return FailureOf([&] {
    for (char c : bytes) device.Send(static_cast<unsigned char>(c));
  });
}

// Gives each test a fresh folder. Whatever a test puts there should be named through Path, because
// the folder can be removed only once it is empty.
class HostPrinterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so the pattern has to be a writable array.
    char pattern[] = "/tmp/teamcost-printer-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // unlink handles files, fifos, nodes and links (the link, not its target) but fails on a
    // directory, which rmdir then removes. Names that were never created fail both calls without
    // harm.
    for (const std::string& path : made_)
      if (unlink(path.c_str()) != 0) rmdir(path.c_str());
    rmdir(dir_.c_str());
  }
  // Registers a name for removal without creating anything, so it also suits files that the device
  // is expected to create.
  std::string Path(const std::string& name) {
    made_.push_back(dir_ + "/" + name);
    return made_.back();
  }
  std::string Fifo(const std::string& name) {
    std::string path = Path(name);
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    return path;
  }

  std::string dir_;
  std::vector<std::string> made_;
};

// A pseudo-terminal whose slave the device opens; closing the master makes writes fail
// with EIO, as a printer port does when the printer reports a problem.
struct HungUpTerminal {
  HungUpTerminal() {
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process,
    // which would otherwise get SIGHUP when the master closes.
    master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    // The slave cannot be opened until access has been granted and the lock removed, so both calls
    // come before its name is handed out.
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    slave = ptsname(master);
  }
  ~HungUpTerminal() { HangUp(); }
  // Resetting master to -1 makes a second call harmless: the destructor runs this again, and by
  // then the old descriptor number may belong to another file.
  void HangUp() {
    if (master >= 0) close(master);
    master = -1;
  }
  int master = -1;
  std::string slave;
};

TEST_F(HostPrinterTest, OpeningFailures) {
  // Opening a fifo for writing without a reader fails with ENXIO in nonblocking mode, but would
  // wait for a reader in blocking mode. This case would hang if Open blocked.
  Fifo("fifo");
  EXPECT_EQ(mkdir(Path("dir").c_str(), 0700), 0);
  struct Case {
    std::string path;
    bool create;
    const char* message;
  };
  const Case cases[] = {
      {dir_ + "/missing/printer", true, "Device unavailable"},
      {dir_ + "/absent", false, "Device unavailable"},
      {dir_ + "/fifo", false, "Device unavailable"},  // no reader
      {dir_ + "/dir", true, "Device unavailable"},
      {"/proc/sys/kernel/ostype", true, "Permission denied"},  // read-only even for root
  };
  for (const Case& c : cases) {
    LinePrinterDevice device(c.path, c.create, ShortLimit);
    EXPECT_EQ(FailureOf([&] { device.Open(); }), c.message) << c.path;
  }
  // With `create` false, a failed Open must not leave an empty file behind.
  EXPECT_FALSE(Exists(dir_ + "/absent"));
}

// Opening /dev/full succeeds and each write to it fails with ENOSPC. The failure shows at Send,
// without EndSheet, because a character device is written to as bytes come.
TEST_F(HostPrinterTest, FullDeviceIsOutOfPaper) {
  LinePrinterDevice device("/dev/full", false, ShortLimit);
  device.Open();
  EXPECT_EQ(SendAll(device, "A"), "Out of paper");
}

TEST_F(HostPrinterTest, HungUpTerminalIsAnIoError) {
  HungUpTerminal terminal;
  LinePrinterDevice device(terminal.slave, false, ShortLimit);
  device.Open();
  // The hang-up has to follow Open, since the test is about a failing write and not about a slave
  // that cannot be opened.
  terminal.HangUp();
  EXPECT_EQ(SendAll(device, "A"), "Device I/O error");
}

TEST_F(HostPrinterTest, ReaderThatLeavesMakesTheDeviceUnavailable) {
  const std::string fifo = Fifo("fifo");
  // A nonblocking open for reading returns at once without a writer, which lets one thread hold
  // both ends. It must come before device.Open, which needs a reader.
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  LinePrinterDevice device(fifo, false, ShortLimit);
  device.Open();
  EXPECT_EQ(SendAll(device, "ab"), "");
  char got[2] = {};
  EXPECT_EQ(read(reader, got, 2), 2);
  EXPECT_EQ(std::string(got, 2), "ab");
  close(reader);
  // The default action of SIGPIPE would end this test program here.
  EXPECT_EQ(SendAll(device, "c"), "Device unavailable");
  EXPECT_EQ(SendAll(device, "d"), "Device unavailable");
}

TEST_F(HostPrinterTest, PrinterThatStopsTakingBytesTimesOut) {
  const std::string fifo = Fifo("fifo");
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  // The reader never reads, so the fifo takes exactly this many bytes before it is full.
  const int capacity = fcntl(reader, F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  LinePrinterDevice device(fifo, false, ShortLimit);
  device.Open();
  int taken = 0;
  const std::string message = FailureOf([&] {
    // The bound allows one byte more than fits. With a capacity of 65536, sends 0 to 65535 succeed
    // and the next one throws, leaving `taken` at 65536; without a failure it would end at 65537.
    for (; taken <= capacity; ++taken) device.Send('x');
  });
  EXPECT_EQ(message, "Device timeout");
  EXPECT_EQ(taken, capacity);
  close(reader);
}

TEST_F(HostPrinterTest, RegularFileIsAppendedTo) {
  const std::string path = Path("sheet.txt");
  { std::ofstream(path, std::ios::binary) << "earlier\r\n"; }
  {
    // Leaving the block destroys the printer and closes the file, so the second printer has to
    // find the end of the existing text by itself.
    Printer printer(std::make_unique<LinePrinterDevice>(path, false, ShortLimit));
    printer.Write("TEAM");
    printer.WriteNumberLine(1500);
    printer.EndSheet();
  }
  {
    Printer printer(std::make_unique<LinePrinterDevice>(path, false, ShortLimit));
    // The s suffix keeps the length of three bytes; as a plain C string the text would end at its
    // leading zero byte.
    printer.WriteLine("\x00\x1b\xff"s);
    printer.EndSheet();
  }
  EXPECT_EQ(ReadFile(path), "earlier\r\nTEAM 1500 \r\n\x00\x1b\xff\r\n"s);
}

TEST_F(HostPrinterTest, AbsentFileIsCreatedWhenAllowed) {
  const std::string path = Path("new.txt");
  // The umask applies when a file is created, so it is fixed around Open and restored right after.
  // A file asked for with mode 0666 then gets 0666 less 022, which is 0644.
  const mode_t mask = umask(022);
  LinePrinterDevice device(path, true, ShortLimit);
  device.Open();
  umask(mask);
  EXPECT_EQ(SendAll(device, "ok"), "");
  device.EndSheet();
  device.Close();
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(ReadFile(path), "ok");
}

TEST_F(HostPrinterTest, PrinterPortStatusTellsTheCondition) {
  struct Case {
    bool answered;
    int status;
    const char* message;
  };
  // Status bits: 0x20 paper out, 0x10 selected, 0x08 no error (both active when set).
  const Case cases[] = {
      {false, 0, "Device I/O error"}, {true, 0x20 | 0x10 | 0x08, "Out of paper"},
      {true, 0x20, "Out of paper"},   {true, 0x08, "Device timeout"},
      {true, 0x10, "Device fault"},   {true, 0x10 | 0x08, "Device I/O error"},
  };
  // Paper out is decided first: 0x20 alone also lacks the selected and no-error bits, yet reads
  // "Out of paper". Without it, 0x08 lacks "selected" and gives a timeout, 0x10 lacks "no error"
  // and gives a fault, and 0x18 explains nothing, so the plain I/O error remains, as it does when
  // the query goes unanswered.
  for (const Case& c : cases) {
    HungUpTerminal terminal;
    // Starts at a value that no descriptor has, so the check after the send fails if the status
    // was never asked for.
    int askedFd = -2;
    // Takes the place of the port's status query: it receives the device's descriptor, fills in
    // the bits and returns whether the port answered.
    LinePrinterDevice device(terminal.slave, false, ShortLimit, [&](int fd, int& status) {
      askedFd = fd;
      status = c.status;
      return c.answered;
    });
    device.Open();
    terminal.HangUp();
    EXPECT_EQ(SendAll(device, "A"), c.message) << "status " << c.status;
    EXPECT_GE(askedFd, 0);
  }
}

TEST_F(HostPrinterTest, DeviceIsOpenedAgainAfterClose) {
  const std::string path = Path("again.txt");
  LinePrinterDevice device(path, true, ShortLimit);
  EXPECT_EQ(SendAll(device, "x"), "Device unavailable");  // not open yet
  device.Open();
  EXPECT_EQ(SendAll(device, "a"), "");
  device.EndSheet();
  device.Close();
  // A second Close in a row must do nothing, and the device must still open afterwards.
  device.Close();
  device.Open();
  EXPECT_EQ(SendAll(device, "b"), "");
  device.EndSheet();
  device.Close();
  // The "x" refused before the first Open must not turn up later, and opening again must continue
  // after the "a".
  EXPECT_EQ(ReadFile(path), "ab");
}

// ---- Opening never clobbers, never creates where it must not ----

// A name under /dev that nothing uses.
std::string AbsentDevName() {
  // The process id keeps two test runs at the same time from using the same name.
  return "/dev/teamcost-absent-" + std::to_string(getpid());
}

TEST_F(HostPrinterTest, LinksAndPathsUnderDevCreateNothing) {
  struct Case {
    const char* name;
    std::string link;    // made as a symbolic link to `target`, when given
    std::string target;  // must still be absent afterwards
    std::string path;    // what the device is asked to open
  };
  const std::string absentDev = AbsentDevName();
  // The test later treats this name's existence as proof that the device created it, so it must be
  // absent at the start.
  ASSERT_FALSE(Exists(absentDev));
  const Case cases[] = {
      {"a link to a missing file", Path("dangling"), dir_ + "/missing", dir_ + "/dangling"},
      {"a link to a missing /dev node", Path("to-dev"), absentDev, dir_ + "/to-dev"},
      {"a file in a directory that leads to /dev", Path("devdir"), "/dev",
       dir_ + "/devdir/teamcost-absent-" + std::to_string(getpid())},
      {"a missing /dev node", "", absentDev, absentDev},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.link.empty()) {
      ASSERT_EQ(symlink(c.target.c_str(), c.link.c_str()), 0);
    }
    // Creation is allowed in each case, so the refusal has to come from where the path leads and
    // not from the flag.
    LinePrinterDevice device(c.path, true, ShortLimit);
    EXPECT_EQ(FailureOf([&] { device.Open(); }), "Device unavailable");
    // /dev itself always exists and must not be taken for something created. In that case the new
    // file would be absentDev, because the linked folder leads there, and the last check of the
    // loop looks for it.
    const bool created = c.target != "/dev" && Exists(c.target);
    if (created) unlink(c.target.c_str());
    EXPECT_FALSE(created);
    EXPECT_FALSE(Exists(absentDev));
  }
}

// Devices that must never get the sheet: a disk, and the terminal the program draws on.
TEST_F(HostPrinterTest, BlockDevicesAndTheProgramsOwnTerminalAreRefused) {
  int tested = 0;
  {
    SCOPED_TRACE("a block device");
    // A node of its own for a loop device nobody uses, so that nothing real is at risk.
    const std::string disk = Path("disk");
    const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    // The kernel names a loop device that is not in use. Opening the control node or making a
    // block node usually needs privileges, so this part is skipped with a note when either is
    // refused.
    const int index = control >= 0 ? ioctl(control, LOOP_CTL_GET_FREE) : -1;
    if (control >= 0) close(control);
    if (index < 0 || mknod(disk.c_str(), S_IFBLK | 0600, makedev(7, index)) != 0) {
      std::cout << "block device not tried: no free loop device can be had here\n";
    } else {
      LinePrinterDevice device(disk, false, ShortLimit);
      EXPECT_EQ(FailureOf([&] { device.Open(); }), "Device unavailable");
      ++tested;
    }
  }
  {
    SCOPED_TRACE("the terminal on standard input");
    HungUpTerminal terminal;
    const int slave = open(terminal.slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    // Standard input is pointed at the slave for the length of Open, because the device has to
    // recognise the program's own terminal. It is restored before the message is checked.
    const int savedInput = dup(STDIN_FILENO);
    ASSERT_EQ(dup2(slave, STDIN_FILENO), STDIN_FILENO);
    LinePrinterDevice device(terminal.slave, false, ShortLimit);
    const std::string message = FailureOf([&] { device.Open(); });
    dup2(savedInput, STDIN_FILENO);
    close(savedInput);
    close(slave);
    EXPECT_EQ(message, "Device unavailable");
    ++tested;
  }
  EXPECT_GE(tested, 1);
}

TEST_F(HostPrinterTest, ExistingFileIsOnlyEverAppendedTo) {
  const std::string path = Path("kept.txt");
  // Long enough to show both a truncated file and a sheet written over the beginning, even though
  // creation is allowed for a file that exists.
  const std::string earlier(3000, 'e');
  { std::ofstream(path, std::ios::binary) << earlier; }
  LinePrinterDevice device(path, true, ShortLimit);
  device.Open();
  EXPECT_EQ(SendAll(device, "sheet"), "");
  device.EndSheet();
  device.Close();
  EXPECT_EQ(ReadFile(path), earlier + "sheet");
}

// ---- A file gets whole sheets ----

TEST_F(HostPrinterTest, FileGetsEachSheetWholeAtItsEnd) {
  const std::string path = Path("sheets.txt");
  { std::ofstream(path, std::ios::binary) << "old\r\n"; }
  LinePrinterDevice device(path, false, ShortLimit);
  device.Open();
  EXPECT_EQ(SendAll(device, "first\r\n"), "");
  // The device holds the seven bytes back until EndSheet.
  EXPECT_EQ(ReadFile(path), "old\r\n") << "nothing before the sheet ends";
  device.EndSheet();
  EXPECT_EQ(ReadFile(path), "old\r\nfirst\r\n");
  EXPECT_EQ(SendAll(device, "unfinished"), "");
  // Closing without EndSheet drops the held bytes instead of writing a partial sheet.
  device.Close();
  EXPECT_EQ(ReadFile(path), "old\r\nfirst\r\n") << "a sheet that never ended";
}

// A file at its size limit (ulimit -f) takes part of the sheet and then no more: the part is
// taken out again, and the process lives on whatever SIGXFSZ would have done.
TEST_F(HostPrinterTest, SheetBeyondTheFileSizeLimitIsOutOfPaperAndTakenOutAgain) {
  const std::string path = Path("limited.txt");
  const std::string earlier(1000, 'e');
  { std::ofstream(path, std::ios::binary) << earlier; }
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limited = saved;
  // Leaves room for 50 of the sheet's 200 bytes: the file can grow from 1000 to 1050, after which
  // writing fails. Only the soft limit is lowered, so the process may raise it again.
  limited.rlim_cur = earlier.size() + 50;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  // The default action of SIGXFSZ ends the process, so the test survives only if the device deals
  // with the signal itself.
  void (*previous)(int) = signal(SIGXFSZ, SIG_DFL);

  LinePrinterDevice device(path, false, ShortLimit);
  device.Open();
  EXPECT_EQ(SendAll(device, std::string(200, 's')), "");
  const std::string message = FailureOf([&] { device.EndSheet(); });
  const std::string afterFailure = ReadFile(path);
  // The limit covers all files that the process writes, redirected test output included, so it is
  // lifted before a check can print anything.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);

  EXPECT_EQ(message, "Out of paper");
  EXPECT_EQ(afterFailure, earlier);
  // The refused sheet must not be sent again with the next one: after reopening, the file holds
  // the earlier text and "next" alone.
  device.Close();
  device.Open();
  EXPECT_EQ(SendAll(device, "next"), "");
  device.EndSheet();
  EXPECT_EQ(ReadFile(path), earlier + "next");
}

// A file the device makes holds whole sheets from the start: it is made with the first sheet
// that goes in whole, and a sheet that does not leaves no file where there was none; a file
// that was there, or that holds this run's earlier sheets, keeps its bytes.
TEST_F(HostPrinterTest, AFileMadeForASheetIsThereOnlyWithWholeSheets) {
  struct Case {
    const char* name;
    bool absent;
    const char* earlierSheet;  // printed by this device before the sheet that fails
    const char* failure;       // of the sheet beyond the size limit; "" when none is sent
    const char* left;          // the file afterwards; null: no file
  };
  const Case cases[] = {
      {"absent, the sheet beyond the size limit", true, "", "Out of paper", nullptr},
      {"absent, a sheet that never ends", true, "", "", nullptr},
      {"absent, a sheet in, the next beyond the limit", true, "first\r\n", "Out of paper",
       "first\r\n"},
      {"there before, the sheet beyond the limit", false, "", "Out of paper", "before\r\n"},
  };
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  void (*previous)(int) = signal(SIGXFSZ, SIG_DFL);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("made.txt");
    unlink(path.c_str());
    if (!c.absent) std::ofstream(path, std::ios::binary) << "before\r\n";
    LinePrinterDevice device(path, true, ShortLimit);
    device.Open();
    if (*c.earlierSheet != '\0') {
      EXPECT_EQ(SendAll(device, c.earlierSheet), "");
      EXPECT_EQ(FailureOf([&] { device.EndSheet(); }), "");
    }
    EXPECT_EQ(SendAll(device, std::string(200, 's')), "");
    if (*c.failure != '\0') {
      rlimit limited = saved;
      limited.rlim_cur = 100;
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
      const std::string message = FailureOf([&] { device.EndSheet(); });
      setrlimit(RLIMIT_FSIZE, &saved);
      EXPECT_EQ(message, c.failure);
    }
    device.Close();
    EXPECT_EQ(Exists(path), c.left != nullptr);
    if (c.left != nullptr) {
      EXPECT_EQ(ReadFile(path), c.left);
    }
  }
  signal(SIGXFSZ, previous);
}

// A file taken away while the device holds it open (as the run that made it does when its sheet
// did not go in) is a printer that is not there, not a place for the sheet to vanish into.
TEST_F(HostPrinterTest, AFileTakenAwayBeforeTheSheetEndsIsUnavailable) {
  const std::string path = Path("taken.txt");
  { std::ofstream(path, std::ios::binary) << "before\r\n"; }
  LinePrinterDevice device(path, true, ShortLimit);
  device.Open();
  EXPECT_EQ(SendAll(device, "sheet\r\n"), "");
  ASSERT_EQ(unlink(path.c_str()), 0);
  EXPECT_EQ(FailureOf([&] { device.EndSheet(); }), "Device unavailable");
  device.Close();
  device.Open();
  EXPECT_EQ(SendAll(device, "again\r\n"), "");
  device.EndSheet();
  EXPECT_EQ(ReadFile(path), "again\r\n");
}

// Out of descriptors, the program's or the system's, is no missing device.
TEST_F(HostPrinterTest, NoDescriptorToSpareIsAnIoError) {
  const std::string path = Path("printer.txt");
  { std::ofstream(path, std::ios::binary) << ""; }
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  int lowest = 0;
  while (fcntl(lowest, F_GETFD) >= 0) ++lowest;
  rlimit none = saved;
  none.rlim_cur = static_cast<rlim_t>(lowest);
  for (bool absent : {false, true}) {
    SCOPED_TRACE(absent ? "absent" : "there");
    if (absent) unlink(path.c_str());
    LinePrinterDevice device(path, true, ShortLimit);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    const std::string message = FailureOf([&] {
      device.Open();
      SendAll(device, "sheet");
      device.EndSheet();
    });
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(message, "Device I/O error");
  }
}

// The terminal's quit key waits while a device prints a sheet, and only then: after the sheet,
// after a failure, after the device is closed.
TEST_F(HostPrinterTest, TheQuitKeyWaitsForTheSheetADeviceHasBegun) {
  const auto quitHeld = [] {
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return sigismember(&mask, SIGQUIT) == 1;
  };
  HungUpTerminal terminal;
  LinePrinterDevice device(terminal.slave, false, ShortLimit);
  device.Open();
  EXPECT_FALSE(quitHeld());
  EXPECT_EQ(SendAll(device, "sheet"), "");
  EXPECT_TRUE(quitHeld()) << "in the middle of the sheet";
  device.EndSheet();
  EXPECT_FALSE(quitHeld()) << "after the sheet";
  EXPECT_EQ(SendAll(device, "next"), "");
  terminal.HangUp();
  EXPECT_EQ(SendAll(device, "x"), "Device I/O error");
  device.Close();
  EXPECT_FALSE(quitHeld()) << "after the failure";
  const std::string file = Path("sheets.txt");
  LinePrinterDevice fileDevice(file, true, ShortLimit);
  fileDevice.Open();
  EXPECT_EQ(SendAll(fileDevice, "sheet"), "");
  EXPECT_FALSE(quitHeld()) << "a file takes the sheet whole at its end";
  fileDevice.EndSheet();
}

// ---- Devices ----

// Raw output lasts as long as a sheet: between sheets, while the device stays open, whatever
// else writes to the terminal finds its modes as they were.
TEST_F(HostPrinterTest, TerminalPrinterGetsRawOutputForEachSheetAndItsModesBackAfterIt) {
  HungUpTerminal terminal;
  termios before{};
  // Modes belong to the terminal and not to a descriptor, so this second descriptor sees what the
  // device sets through its own.
  const int slave = open(terminal.slave.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  ASSERT_TRUE(before.c_oflag & OPOST);
  // With ONLCR in force a line feed goes out as "\r\n", so "AB\r\n" would arrive as "AB\r\r\n".
  // The test shows something only if the terminal starts out this way.
  ASSERT_TRUE(before.c_oflag & ONLCR);
  const auto outputModes = [&] {
    termios now{};
    EXPECT_EQ(tcgetattr(slave, &now), 0);
    return now.c_oflag;
  };

  LinePrinterDevice device(terminal.slave, false, ShortLimit);
  device.Open();
  for (const char* sheet : {"AB\r\nC\r\n", "D\r\n"}) {
    SCOPED_TRACE(sheet);
    EXPECT_EQ(SendAll(device, sheet), "");
    EXPECT_FALSE(outputModes() & OPOST);
    device.EndSheet();
    EXPECT_EQ(outputModes(), before.c_oflag);
  }
  device.Close();

  std::string printed;
  char buffer[64];
  pollfd ready{terminal.master, POLLIN, 0};
  // The two sheets are 7 and 3 bytes long. Reading ends once 10 have arrived, or after two seconds
  // of silence, so lost output fails the test instead of hanging it.
  while (printed.size() < 10 && poll(&ready, 1, 2000) > 0) {
    const ssize_t n = read(terminal.master, buffer, sizeof buffer);
    if (n <= 0) break;
    printed.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(printed, "AB\r\nC\r\nD\r\n");
  EXPECT_EQ(outputModes(), before.c_oflag);
  close(slave);
}

// The file standard output goes to, by any name, would have the sheet written over by the
// transcript; a character device such as /dev/null takes both.
TEST_F(HostPrinterTest, TheFileOfStandardOutputIsRefused) {
  const std::string transcript = Path("transcript.txt");
  const std::string other = Path("other.txt");
  const std::string link = Path("hard-link.txt");
  { std::ofstream(transcript, std::ios::binary) << "screen\n"; }
  // A hard link is another name for the same inode, so comparing paths would not find it. The ::
  // is needed because the local string `link` hides the function.
  ASSERT_EQ(::link(transcript.c_str(), link.c_str()), 0);
  struct Case {
    std::string printer;
    std::string standardOutput;
    const char* message;
  };
  const Case cases[] = {
      {transcript, transcript, "Device unavailable"},
      {link, transcript, "Device unavailable"},
      {other, transcript, ""},
      {"/dev/null", "/dev/null", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printer + " with standard output " + c.standardOutput);
    // Text still buffered would otherwise be written to the transcript once descriptor 1 points
    // there.
    std::cout.flush();
    const int out = open(c.standardOutput.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(out, 0);
    const int savedOutput = dup(STDOUT_FILENO);
    ASSERT_EQ(dup2(out, STDOUT_FILENO), STDOUT_FILENO);
    close(out);
    LinePrinterDevice device(c.printer, true, ShortLimit);
    const std::string message = FailureOf([&] { device.Open(); });
    device.Close();
    // The real standard output is back before the check, so a failure message goes to the test's
    // output and not into the transcript.
    dup2(savedOutput, STDOUT_FILENO);
    close(savedOutput);
    EXPECT_EQ(message, c.message);
  }
  EXPECT_EQ(ReadFile(transcript), "screen\n");
}

// A sheet cut off in the middle of a line leaves the paper there; the next one starts below.
TEST_F(HostPrinterTest, DeviceStartsTheNextSheetOnAFreshLineAfterAFailureMidLine) {
  struct Case {
    const char* name;
    std::string before;  // taken before the reader goes
    std::string next;    // what the next reader gets
  };
  const Case cases[] = {
      {"cut off mid-line", "ab\r\ncd", "\r\nX"},
      {"cut off at a line's start", "ab\r\n", "X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The texts are 6 and 4 bytes long, which gives each case a fifo of its own; mkfifo fails on a
    // name that exists.
    const std::string fifo = Fifo(std::string("fifo-") + std::to_string(c.before.size()));
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    LinePrinterDevice device(fifo, false, ShortLimit);
    device.Open();
    EXPECT_EQ(SendAll(device, c.before), "");
    close(reader);
    EXPECT_EQ(SendAll(device, "e"), "Device unavailable");
    device.Close();

    reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // By now both ends have been closed, so the fifo has dropped its unread bytes and the new
    // reader sees only what follows. The device object itself must remember, across Close and
    // Open, that the paper stopped in mid-line.
    device.Open();
    EXPECT_EQ(SendAll(device, "X"), "");
    char got[16] = {};
    const ssize_t n = read(reader, got, sizeof got);
    EXPECT_EQ(std::string(got, n > 0 ? static_cast<std::size_t>(n) : 0), c.next);
    device.Close();
    close(reader);
  }
}

// The path comes from TEAMCOST_PRINTER; absent files are created, absent device nodes not.
class PrinterPathFromEnvironment : public HostPrinterTest {
 protected:
  void SetUp() override {
    HostPrinterTest::SetUp();
    const char* old = getenv("TEAMCOST_PRINTER");
    // Unset and set to "" are different states, so the flag is kept apart from the text. The value
    // is copied because a later setenv may invalidate the pointer from getenv.
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
  }
  void TearDown() override {
    if (hadOld_)
      setenv("TEAMCOST_PRINTER", old_.c_str(), 1);
    else
      unsetenv("TEAMCOST_PRINTER");
    HostPrinterTest::TearDown();
  }
  bool hadOld_ = false;
  std::string old_;
};

TEST_F(PrinterPathFromEnvironment, NamedFileIsCreated) {
  const std::string path = Path("named.txt");
  setenv("TEAMCOST_PRINTER", path.c_str(), 1);
  {
    Printer printer(HostPrinterDevice());
    printer.WriteLine("X");
    printer.EndSheet();
  }
  EXPECT_EQ(ReadFile(path), "X\r\n");
}

// Quoted, as in a configuration file, "~/" reaches the program as it is.
TEST_F(PrinterPathFromEnvironment, LeadingTildeIsTheHomeFolder) {
  const std::string path = Path("sheets.txt");
  const char* oldHome = getenv("HOME");
  // Copied before HOME is replaced; afterwards the old pointer serves only to tell whether HOME
  // was set.
  const std::string savedHome = oldHome != nullptr ? oldHome : "";
  setenv("HOME", dir_.c_str(), 1);
  setenv("TEAMCOST_PRINTER", "~/sheets.txt", 1);
  {
    Printer printer(HostPrinterDevice());
    printer.WriteLine("X");
    printer.EndSheet();
  }
  if (oldHome != nullptr) {
    setenv("HOME", savedHome.c_str(), 1);
  } else {
    unsetenv("HOME");
  }
  EXPECT_EQ(ReadFile(path), "X\r\n");
}

TEST(WithHomeFolder, HomeOrElseTheUsersFolderAndOnlyForALeadingTildeSlash) {
  struct Case {
    const char* value;
    const char* home;
    const char* userHome;
    const char* expected;
  };
  const Case cases[] = {
      {"~/sheets.txt", "/home/ann", "/home/bob", "/home/ann/sheets.txt"},
      {"~/sheets.txt", "/home/ann/", nullptr, "/home/ann/sheets.txt"},
      {"~/a/b.txt", "/", nullptr, "/a/b.txt"},
      {"~/sheets.txt", "", "/home/bob", "/home/bob/sheets.txt"},
      {"~/sheets.txt", nullptr, "/home/bob", "/home/bob/sheets.txt"},
      {"~/sheets.txt", "", nullptr, "~/sheets.txt"},
      {"~/sheets.txt", nullptr, "", "~/sheets.txt"},
      {"~ann/sheets.txt", "/home/bob", nullptr, "~ann/sheets.txt"},
      {"./~/sheets.txt", "/home/bob", nullptr, "./~/sheets.txt"},
      {"~", "/home/bob", nullptr, "~"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " HOME=" + (c.home ? c.home : "(unset)"));
    // A non-empty HOME wins, then a non-empty user folder, and with neither the value stays as it
    // is. A folder that ends in a slash gets no second one: "/" and "~/a/b.txt" give "/a/b.txt".
    EXPECT_EQ(WithHomeFolder(c.value, c.home, c.userHome), c.expected);
  }
}

TEST_F(PrinterPathFromEnvironment, AbsentDeviceNodeIsNotCreated) {
  const std::string path = "/dev/teamcost-absent-printer";
  ASSERT_FALSE(Exists(path));
  setenv("TEAMCOST_PRINTER", path.c_str(), 1);
  Printer printer(HostPrinterDevice());
  // The failure is expected from the first Write, because a Printer opens its device only when it
  // has a byte to send.
  EXPECT_EQ(FailureOf([&] { printer.Write("X"); }), "Device unavailable");
  const bool created = Exists(path);
  if (created) unlink(path.c_str());
  EXPECT_FALSE(created);
}

TEST_F(PrinterPathFromEnvironment, NamedFullDeviceIsOutOfPaper) {
  setenv("TEAMCOST_PRINTER", "/dev/full", 1);
  Printer printer(HostPrinterDevice());
  EXPECT_EQ(FailureOf([&] { printer.Write("X"); }), "Out of paper");
}

}  // namespace
