// The helper's own limits and threads: what the worker is given of the caller's limits, threads
// with stacks of their own size, and a thread that cannot start (naming the limit that stopped
// it) or throws as a value.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <memory>
#include <stdexcept>
#include <string>

#include "base/context.hpp"
#include "base/inherited.hpp"
#include "base/process.hpp"
#include "base/thread.hpp"

using namespace zarnik::helper;

namespace {

constexpr rlim_t kInf = RLIM_INFINITY;

TEST(WorkerLimits, TheCallersHardLimitRaisedOnlyWhereTheWorkerNeedsIt) {
  struct Row {
    int resource;
    rlimit caller;
    rlimit want;
  };
  const Row rows[] = {
      {RLIMIT_STACK, {65536, 65536}, {kStackLimit, kStackLimit}},
      {RLIMIT_STACK, {16384, kInf}, {kStackLimit, kInf}},
      {RLIMIT_STACK, {kInf, kInf}, {kStackLimit, kInf}},
      {RLIMIT_NOFILE, {8, 8}, {kDescriptorsNeeded, kDescriptorsNeeded}},
      {RLIMIT_NOFILE, {1024, 524288}, {524288, 524288}},
      {RLIMIT_CORE, {kInf, kInf}, {0, 0}},
      // Everything else: the caller's hard limit, never lifted past it.
      {RLIMIT_AS, {60000000, 60000000}, {60000000, 60000000}},
      {RLIMIT_AS, {60000000, kInf}, {kInf, kInf}},
      {RLIMIT_DATA, {16000000, 32000000}, {32000000, 32000000}},
      {RLIMIT_CPU, {60, 600}, {600, 600}},
      {RLIMIT_FSIZE, {0, 0}, {0, 0}},
      {RLIMIT_NPROC, {1, 1}, {1, 1}},
      {RLIMIT_MEMLOCK, {0, 0}, {0, 0}},
      {RLIMIT_SIGPENDING, {0, 0}, {0, 0}},
      {RLIMIT_MSGQUEUE, {0, 0}, {0, 0}},
      {RLIMIT_RTTIME, {1, 1}, {1, 1}},
      {RLIMIT_NICE, {0, 0}, {0, 0}},
      {RLIMIT_RTPRIO, {0, 0}, {0, 0}},
      {RLIMIT_LOCKS, {0, 0}, {0, 0}},
  };
  for (const auto& r : rows) {
    const rlimit got = worker_limit(r.resource, r.caller);
    EXPECT_EQ(got.rlim_cur, r.want.rlim_cur) << "resource " << r.resource << " soft";
    EXPECT_EQ(got.rlim_max, r.want.rlim_max) << "resource " << r.resource << " hard";
  }
}

// A child is given the limits asked for, before it runs as anyone else.
TEST(WorkerLimits, SpawnSetsThemInTheChild) {
  SpawnRequest req;
  req.path = "/bin/sh";
  req.args = {"-c", "ulimit -Sn; ulimit -Hn; ulimit -Sc; ulimit -Ss"};
  req.env = {"PATH=/usr/bin:/bin"};
  req.limits = {{RLIMIT_NOFILE, {100, 200}}, {RLIMIT_CORE, {0, 0}}, {RLIMIT_STACK, {kStackLimit, kStackLimit}}};
  auto out = run_capture(*Context::root(), req, milliseconds(20000));
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(*out, "100\n200\n0\n8192\n");
}

struct ThreadCase : ::testing::Test {
  std::shared_ptr<Slot<std::size_t>> done = std::make_shared<Slot<std::size_t>>();
  void wait() { ASSERT_EQ(wait_readable(*Context::root()->child(milliseconds(20000)), {done->fd()}), 0); }
};

std::size_t own_stack_size() {
  pthread_attr_t attr;
  std::size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  return size;
}

TEST_F(ThreadCase, RunsWithTheStackAskedFor) {
  for (std::size_t stack : {std::size_t{256} << 10, kThreadStack, kFlowStack}) {
    done = std::make_shared<Slot<std::size_t>>();
    auto d = done;
    ASSERT_FALSE(start_thread([d] { d->put(own_stack_size()); }, {}, stack));
    wait();
    EXPECT_GE(*done->peek(), stack);
    EXPECT_LT(*done->peek(), stack + (std::size_t{1} << 20));
  }
}

TEST_F(ThreadCase, WhatTheBodyThrowsEndsInItsHandler) {
  auto d = done;
  ASSERT_FALSE(start_thread([] { throw std::runtime_error("short of memory"); }, [d] { d->put(1); }));
  wait();
  EXPECT_EQ(*done->peek(), 1u);
  // A handler that throws too ends the thread, not the process.
  done = std::make_shared<Slot<std::size_t>>();
  d = done;
  ASSERT_FALSE(start_thread([] { throw std::bad_alloc(); }, [d] {
    d->put(2);
    throw std::bad_alloc();
  }));
  wait();
  EXPECT_EQ(*done->peek(), 2u);
}

TEST_F(ThreadCase, OneThatCannotStartIsAResourceFailure) {
  auto d = done;
  // No address space holds a stack this size.
  auto st = start_thread([d] { d->put(1); }, [d] { d->put(2); }, std::size_t{1} << 52);
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->resource);
  EXPECT_NE(st->text.find("start a thread"), std::string::npos) << st->text;
  EXPECT_EQ(st->limit, -1) << "no limit was set";
  EXPECT_FALSE(done->ready());
}

// A thread whose stack would pass the address space or the data limit names that limit.
TEST(ThreadLimits, AStackPastAMemoryLimitNamesIt) {
#if defined(__SANITIZE_ADDRESS__) || (defined(__has_feature) && __has_feature(address_sanitizer))
  GTEST_SKIP() << "the sanitizers' shadow memory counts against both limits";
#endif
  for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Room for 64 MiB more of either, then a thread with a stack of 256 MiB and one of 1 MiB.
      const rlim_t room = rlim_t{64} << 20;
      if (memory_limit_passed(room) != -1) _exit(10);
      std::string status(8192, '\0');
      FILE* f = std::fopen("/proc/self/status", "r");
      status.resize(f ? std::fread(status.data(), 1, status.size(), f) : 0);
      if (f) std::fclose(f);
      const char* row = resource == RLIMIT_AS ? "\nVmSize:" : "\nVmData:";
      const auto at = status.find(row);
      if (at == std::string::npos) _exit(11);
      const rlim_t used = std::strtoull(status.c_str() + at + std::strlen(row), nullptr, 10) * 1024;
      const rlimit limit{used + room, used + room};
      if (setrlimit(resource, &limit) != 0) _exit(12);
      if (memory_limit_passed(std::size_t{256} << 20) != resource) _exit(13);
      auto st = start_thread([] {}, {}, std::size_t{256} << 20);
      if (!st) _exit(14);
      if (st->limit != resource) _exit(15);
      if (start_thread([] {}, {}, std::size_t{1} << 20)) _exit(16);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "resource " << resource << " (13: not named before, 15: by the thread)";
  }
}

}  // namespace
