#pragma once
// The report tasks' runtime: the core fixture with a thread standing in for the window's main
// thread, which takes posted closures and counts renders.
#include "core_fixture.hpp"
#include "journal_test_util.hpp"

#include <atomic>

namespace zarnik::testing {

class ReportRuntime : public test::CoreFixture {
 public:
  ReportRuntime() : renders(stand_in_for_window().renders) {}

  std::atomic<int>& renders;
};

}  // namespace zarnik::testing
