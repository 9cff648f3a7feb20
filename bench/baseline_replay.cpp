// The least it takes to show an animation through a terminal: after a key, writes frames
// recorded beforehand, each with one write(2) at its moment, sleeping in between; then waits
// for a key and ends. The recording holds, per frame, its time in nanoseconds from the start
// (8 bytes), its length (4 bytes) and its bytes, in the host's byte order.
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Frame {
  std::int64_t at;
  std::string bytes;
};

std::int64_t Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

char ReadKey() {
  char key = 0;
  return read(STDIN_FILENO, &key, 1) == 1 ? key : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<Frame> frames;
  for (;;) {
    Frame f;
    std::uint32_t length = 0;
    if (!in.read(reinterpret_cast<char*>(&f.at), sizeof f.at)) break;
    if (!in.read(reinterpret_cast<char*>(&length), sizeof length)) return 1;
    f.bytes.resize(length);
    if (!in.read(f.bytes.data(), length)) return 1;
    frames.push_back(std::move(f));
  }
  termios saved{};
  tcgetattr(STDIN_FILENO, &saved);
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);

  ReadKey();
  const std::int64_t start = Now();
  for (const Frame& f : frames) {
    const std::int64_t left = start + f.at - Now();
    if (left > 0) {
      pollfd keys{STDIN_FILENO, 0, 0};  // sleep as a program waiting for keys does
      timespec timeout{static_cast<time_t>(left / 1'000'000'000),
                       static_cast<long>(left % 1'000'000'000)};
      ppoll(&keys, 1, &timeout, nullptr);
    }
    if (write(STDOUT_FILENO, f.bytes.data(), f.bytes.size()) < 0) return 1;
  }
  ReadKey();
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  return 0;
}
