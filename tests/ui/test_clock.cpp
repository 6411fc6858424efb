#include "test_clock.hpp"

#include <QCoreApplication>

TestClock::~TestClock() { release(); }

void TestClock::take() {
  if (installed_) return;
  install();
  installed_ = true;
  // Running from here on, and one step at once: the step takes up whatever time Qt's own clock
  // had counted, so that every later step moves the animations by exactly its own length.
  if (!isRunning()) start();
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  QAnimationDriver::advance();
}

void TestClock::release() {
  if (!installed_) return;
  uninstall();
  installed_ = false;
}

void TestClock::start() {
  started_at_ = now_;
  QAnimationDriver::start();
}

void TestClock::advance(int ms) {
  // An animation joins the clock through queued calls (the animation timer, then the unified timer).
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  now_ += ms;
  if (isRunning()) QAnimationDriver::advance();
}
