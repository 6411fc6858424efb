/*
 * Counts from the first call of now(), when the one static timer starts.
 */
#include "window/widgets/animation_clock.hpp"

#include <QElapsedTimer>

namespace zarnik::widgets {

double AnimationClock::now() {
  static const QElapsedTimer clock = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return static_cast<double>(clock.elapsed());
}

}  // namespace zarnik::widgets
