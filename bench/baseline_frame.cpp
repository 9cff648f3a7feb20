// The least a full-screen terminal program does: draw one 80x25 frame with a single write,
// holding the colour question where the program has it, then wait for a key.
#include <unistd.h>

#include <string>

int main() {
  const std::string question = "Color or Monocrome Display (C/m) ?";
  std::string frame = "\x1b[?25l\x1b[H\x1b[2J";
  for (int row = 1; row <= 25; ++row) {
    std::string line(80, ' ');
    if (row == 8) line.replace(19, question.size(), question);
    frame += line;
    if (row < 25) frame += "\r\n";
  }
  if (write(STDOUT_FILENO, frame.data(), frame.size()) < 0) return 1;
  char key = 0;
  return read(STDIN_FILENO, &key, 1) < 0 ? 1 : 0;
}
