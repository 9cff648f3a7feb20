#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "printer/device_choice.h"
#include "printer/line_printer.h"

namespace {

using std::chrono::milliseconds;
using namespace std::string_literals;

constexpr milliseconds ShortLimit{20};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The message of the failure `action` throws, or "" when it throws none.
template <typename Action>
std::string FailureOf(Action action) {
  try {
    action();
  } catch (const PrinterFailure& failure) {
    return failure.message;
  }
  return "";
}

std::string SendAll(PrinterDevice& device, const std::string& bytes) {
  return FailureOf([&] {
    for (char c : bytes) device.Send(static_cast<unsigned char>(c));
  });
}

class HostPrinterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/teamcost-printer-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    for (const std::string& path : made_)
      if (unlink(path.c_str()) != 0) rmdir(path.c_str());
    rmdir(dir_.c_str());
  }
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
    master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    slave = ptsname(master);
  }
  ~HungUpTerminal() { HangUp(); }
  void HangUp() {
    if (master >= 0) close(master);
    master = -1;
  }
  int master = -1;
  std::string slave;
};

TEST_F(HostPrinterTest, OpeningFailures) {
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
  EXPECT_FALSE(Exists(dir_ + "/absent"));
}

TEST_F(HostPrinterTest, FullDeviceIsOutOfPaper) {
  LinePrinterDevice device("/dev/full", false, ShortLimit);
  device.Open();
  EXPECT_EQ(SendAll(device, "A"), "Out of paper");
}

TEST_F(HostPrinterTest, HungUpTerminalIsAnIoError) {
  HungUpTerminal terminal;
  LinePrinterDevice device(terminal.slave, false, ShortLimit);
  device.Open();
  terminal.HangUp();
  EXPECT_EQ(SendAll(device, "A"), "Device I/O error");
}

TEST_F(HostPrinterTest, ReaderThatLeavesMakesTheDeviceUnavailable) {
  const std::string fifo = Fifo("fifo");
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
  const int capacity = fcntl(reader, F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  LinePrinterDevice device(fifo, false, ShortLimit);
  device.Open();
  int taken = 0;
  const std::string message = FailureOf([&] {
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
    Printer printer(std::make_unique<LinePrinterDevice>(path, false, ShortLimit));
    printer.Write("TEAM");
    printer.WriteNumberLine(1500);
  }
  {
    Printer printer(std::make_unique<LinePrinterDevice>(path, false, ShortLimit));
    printer.WriteLine("\x00\x1b\xff"s);
  }
  EXPECT_EQ(ReadFile(path), "earlier\r\nTEAM 1500 \r\n\x00\x1b\xff\r\n"s);
}

TEST_F(HostPrinterTest, AbsentFileIsCreatedWhenAllowed) {
  const std::string path = Path("new.txt");
  const mode_t mask = umask(022);
  LinePrinterDevice device(path, true, ShortLimit);
  device.Open();
  umask(mask);
  EXPECT_EQ(SendAll(device, "ok"), "");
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
  for (const Case& c : cases) {
    HungUpTerminal terminal;
    int askedFd = -2;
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
  device.Close();
  device.Close();
  device.Open();
  EXPECT_EQ(SendAll(device, "b"), "");
  device.Close();
  EXPECT_EQ(ReadFile(path), "ab");
}

// The path comes from TEAMCOST_PRINTER; absent files are created, absent device nodes not.
class PrinterPathFromEnvironment : public HostPrinterTest {
 protected:
  void SetUp() override {
    HostPrinterTest::SetUp();
    const char* old = getenv("TEAMCOST_PRINTER");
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
  }
  EXPECT_EQ(ReadFile(path), "X\r\n");
}

TEST_F(PrinterPathFromEnvironment, AbsentDeviceNodeIsNotCreated) {
  const std::string path = "/dev/teamcost-absent-printer";
  ASSERT_FALSE(Exists(path));
  setenv("TEAMCOST_PRINTER", path.c_str(), 1);
  Printer printer(HostPrinterDevice());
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
