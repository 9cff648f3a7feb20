/* The least an animation at the display's pace costs: after a key, a frame every 1/120 s
 * for as many frames as it is told, each the fewest bytes that change the screen (a letter
 * moving on by one cell), with one write(2) each, waiting in ppoll(2) between them as the
 * program does, on the keyboard and on a pipe that signal handlers would wake it through;
 * then the title's last line, and a key ends it. */
#define _GNU_SOURCE
#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static const int64_t Period = 1000000000 / 120;

static int64_t Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

static int Write(const char* bytes, size_t length) {
  return write(STDOUT_FILENO, bytes, length) == (ssize_t)length ? 0 : -1;
}

static void ReadKey(void) {
  char key = 0;
  if (read(STDIN_FILENO, &key, 1) < 0) key = 0;
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const long frames = strtol(argv[1], NULL, 10);
  struct termios saved, raw;
  tcgetattr(STDIN_FILENO, &saved);
  raw = saved;
  raw.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  int wake[2];
  if (pipe(wake) != 0) return 1;
  static const char clear[] = "\x1b[?25l\x1b[H\x1b[2J";
  if (Write(clear, sizeof clear - 1) != 0) return 1;

  ReadKey();
  const int64_t start = Now();
  for (long i = 0; i < frames; ++i) {
    const int64_t left = start + i * Period - Now();
    if (left > 0) {
      struct pollfd ready[2] = {{wake[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
      struct timespec timeout = {(time_t)(left / 1000000000), (long)(left % 1000000000)};
      ppoll(ready, 2, &timeout, NULL);
    }
    /* Along row 10 and back to its start: a letter one cell further on. */
    const char* frame = i % 79 == 0 ? "\r\x1b[10dX" : "\b X";
    if (Write(frame, strlen(frame)) != 0) return 1;
  }
  static const char last[] = "\x1b[11;26HCONSTRUCTION AND COST";
  if (Write(last, sizeof last - 1) != 0) return 1;
  ReadKey();
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  return 0;
}
