#pragma once

#include <QAnimationDriver>
#include <QObject>

// The clock of Qt Quick's animations, moved by the test instead of by wall-clock time: while it
// is installed an animation moves only when the test advances it, however busy the machine is.
class TestClock : public QAnimationDriver {
  Q_OBJECT

 public:
  using QAnimationDriver::QAnimationDriver;
  ~TestClock() override;

  // Time since the animations last started to run, as Qt's own driver counts it.
  qint64 elapsed() const override { return now_ - started_at_; }

  // Animations from now on follow advance() only.
  Q_INVOKABLE void take();
  // Animations go back to wall-clock time.
  Q_INVOKABLE void release();
  // Moves every running animation on by ms milliseconds; animations started since the last
  // call join first, so that they move from their start.
  Q_INVOKABLE void advance(int ms);

 protected:
  void start() override;

 private:
  qint64 now_ = 0;
  qint64 started_at_ = 0;
  bool installed_ = false;
};
