// The key queue of the host backend: typed-ahead keys are held like a keyboard buffer, while
// redirected input is never dropped, whatever comes in.
#include "terminal/host_keys.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

// Bytes that the decoder passes on as they are, each telling where it stood in the stream.
std::string Stream(std::size_t length) {
  std::string bytes;
  for (std::size_t i = 0; i < length; ++i) bytes += static_cast<char>('a' + i % 26);
  return bytes;
}

TEST(HostKeys, TypedAheadKeysAreBoundedAndRedirectedBytesAreNeverLost) {
  struct Case {
    const char* name;
    bool terminal;
    std::size_t received;  // how many of the bytes come out as keys, from the first on
  };
  constexpr std::size_t Flood = 10000;
  const Case cases[] = {
      {"typed at a terminal: the keys beyond the queue are dropped", true, KeyQueueCapacity},
      {"redirected input: read only as there is room", false, Flood},
  };
  const std::string stream = Stream(Flood);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    ASSERT_EQ(write(fds[1], stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
    HostKeys keys(fds[0], c.terminal, KeyDecoder::Charset::Utf8);

    // Far more reads than the stream needs, with nobody taking a key.
    for (int i = 0; i < 100; ++i) keys.ReadOnce(0);
    EXPECT_EQ(keys.Queued(), KeyQueueCapacity);
    EXPECT_EQ(keys.WantsInput(), c.terminal);
    close(fds[1]);

    std::string got;
    while (!keys.Exhausted() && got.size() <= Flood) {
      if (keys.HasKey()) {
        got += static_cast<char>(keys.TakeKey());
        EXPECT_LE(keys.Queued(), KeyQueueCapacity);
      } else {
        keys.ReadOnce(0);
      }
    }
    EXPECT_EQ(got.size(), c.received);
    EXPECT_EQ(got, stream.substr(0, c.received));
    close(fds[0]);
  }
}

TEST(HostKeys, RoomMadeByTakingKeysTakesNewKeysAgain) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
  HostKeys keys(fds[0], true, KeyDecoder::Charset::Utf8);
  const std::string first(KeyQueueCapacity + 100, 'x');
  ASSERT_EQ(write(fds[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
  keys.ReadAvailable(0);
  EXPECT_EQ(keys.Queued(), KeyQueueCapacity);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(keys.TakeKey(), 'x');
  ASSERT_EQ(write(fds[1], "abcde", 5), 5);
  keys.ReadAvailable(0);
  EXPECT_EQ(keys.Queued(), KeyQueueCapacity);
  std::string tail;
  while (keys.HasKey()) tail += static_cast<char>(keys.TakeKey());
  EXPECT_EQ(tail, std::string(KeyQueueCapacity - 3, 'x') + "abc");
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
