// Files for the tests: a folder of each test's own, and whole files read and written.
#pragma once

#include <sys/types.h>

#include <string>

// A folder of its own for each test, removed with everything in it. It is open to every
// user (mode 0755), because the print service's filters and backends run as another user
// and must reach what a test keeps there, and it stays short, because domain sockets live
// in it and their paths may hold at most 107 bytes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Root() const { return path_; }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The whole file; empty when it cannot be read.
std::string ReadFileBytes(const std::string& path);
// Replaces the file's contents and gives it `mode`. Throws when it cannot be written.
void WriteFileBytes(const std::string& path, const std::string& bytes, mode_t mode = 0644);
