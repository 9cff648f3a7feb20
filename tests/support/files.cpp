/*
 * Gives tests a temporary folder that lives as long as its TempDir object, and reads and writes
 * whole files. Reading reports a failure as an empty string, while creating the folder or writing
 * a file throws.
 */
#include "support/files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

// Longer folders would leave too little of a socket path's 107 bytes.
constexpr std::size_t LongestTempRoot = 60;

// A root of at most 59 characters plus the 21 of the folder name makes 80, which leaves 27 of the
// 107 for a slash and a socket's name.
std::string TempRoot() {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp != nullptr && *tmp != '\0' && std::strlen(tmp) < LongestTempRoot) return tmp;
  return "/tmp";
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = TempRoot() + "/teamcost-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
  }
  // mkdtemp creates the folder with mode 0700, closed to other users.
  chmod(pattern.c_str(), 0755);
  path_ = pattern;
}

// The error_code form does not throw on a failed removal, which a destructor must not do.
TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::string& bytes, mode_t mode) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part of the bytes, so each round goes on from what is done.
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  fchmod(fd, mode);  // whatever the umask says: programs and folders of other users need it
  close(fd);
}
