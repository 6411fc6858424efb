// The descriptor owner both programs use, on real descriptors: a descriptor closed twice closes
// whatever took its number in between, so every move must leave its source empty.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <utility>

#include "unique_fd.hpp"

namespace {

using zarnik::UniqueFd;

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

struct Pipe {
  UniqueFd read, write;
};

Pipe make_pipe() {
  int p[2];
  EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
  return {UniqueFd(p[0]), UniqueFd(p[1])};
}

// The owners a descriptor passed through, once emptied, leave alone the descriptor that takes
// its number after it was closed.
TEST(UniqueFd, MovesLeaveTheSourceEmptyAndCloseNothingTwice) {
  Pipe p = make_pipe();
  const int n = p.read.get();
  std::optional<UniqueFd> first(std::move(p.read));
  EXPECT_FALSE(p.read);
  EXPECT_EQ(p.read.get(), -1);
  std::optional<UniqueFd> second(std::move(*first));
  UniqueFd third;
  third = std::move(*second);
  EXPECT_FALSE(*first);
  EXPECT_FALSE(*second);
  ASSERT_EQ(third.get(), n);
  EXPECT_TRUE(is_open(n));

  third.reset();
  EXPECT_FALSE(is_open(n));
  EXPECT_FALSE(third);
  // Another descriptor now has the number; the emptied owners go, and the last one again.
  UniqueFd stranger(::dup2(p.write.get(), n));
  ASSERT_EQ(stranger.get(), n);
  first.reset();
  second.reset();
  third.reset();
  EXPECT_TRUE(is_open(n));
}

// An owner given another descriptor closes the one it held; a released descriptor stays open
// after its owner went, and is the caller's.
TEST(UniqueFd, ReplacingClosesTheOldOneAndReleaseHandsItOver) {
  Pipe a = make_pipe();
  Pipe b = make_pipe();
  const int old_read = a.read.get(), new_read = b.read.get();
  a.read = std::move(b.read);
  EXPECT_FALSE(is_open(old_read));
  EXPECT_EQ(a.read.get(), new_read);
  EXPECT_FALSE(b.read);

  const int write_end = b.write.get();
  a.write.reset(b.write.release());
  EXPECT_FALSE(b.write);
  EXPECT_EQ(a.write.get(), write_end);
  EXPECT_TRUE(is_open(write_end));

  int handed = -1;
  {
    UniqueFd owner = std::move(a.write);
    handed = owner.release();
    EXPECT_FALSE(owner);
  }
  ASSERT_TRUE(is_open(handed));
  UniqueFd back(handed);
  EXPECT_TRUE(back.close());
  EXPECT_FALSE(back);
  EXPECT_FALSE(is_open(handed));
}

}  // namespace
