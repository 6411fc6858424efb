#pragma once
// The real main window offscreen with the real core behind it, for the tests that walk a road
// through the pages: waits that run the event loop, items found by name, pointer clicks.
#include "contract_test_app.hpp"
#include "core_fixture.hpp"

#include "core/app_state.hpp"
#include "localization/tr.hpp"
#include "core/callbacks.hpp"
#include "window/account_window.hpp"
#include "window/core_window.hpp"
#include "window/main_window.hpp"
#include "window/render.hpp"
#include "window/ui_bridge.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace zarnik::test {

// Runs the event loop until `done` holds; false when it still does not after `ms`.
inline bool spin_until(const std::function<bool()>& done, int ms = 15000) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    if (done()) return true;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QTest::qWait(10);
  }
  return done();
}

// Items made by loaders hang in the visual tree, not always in the object tree.
inline QQuickItem* find_in(QQuickItem* item, const QString& name) {
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems())
    if (QQuickItem* found = find_in(child, name)) return found;
  return nullptr;
}

inline QQuickItem* find_item(const window::MainWindow& win, const char* name) {
  auto* w = win.window();
  return w ? find_in(w->contentItem(), QString::fromLatin1(name)) : nullptr;
}

inline void click(const window::MainWindow& win, QQuickItem* item) {
  const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  QTest::mouseClick(win.window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

// The main window in English with `state` rendered into it, its refreshes rendered on the main
// thread, the window's actions lent to the core and its callbacks routed to `handlers`, shown at
// 1050 x 780. Null, with a failure recorded, when it cannot be made.
inline std::shared_ptr<window::MainWindow> open_real_window(QQmlEngine& engine, const StateHandle& state,
                                                            const CallbackHandlers& handlers) {
  window_app();
  set_current_language("en");
  auto win = real_main_window(engine);
  if (!win) return nullptr;
  if (!window::select_text_language(*win, "en")) {
    ADD_FAILURE() << "the window's English texts did not load";
    return nullptr;
  }
  window::install_ui_bridge(*state, win);
  window::install_window_actions(state->wiring.window, win);
  window::render_state(*win, state);
  if (auto missing = window::install_core_callbacks(*win, state, handlers, [] {})) {
    ADD_FAILURE() << *missing;
    window::remove_ui_bridge(*state);
    return nullptr;
  }
  win->window()->resize(1050, 780);
  win->window()->show();
  if (!QTest::qWaitForWindowExposed(win->window())) {
    ADD_FAILURE() << "the main window was never exposed";
    window::remove_ui_bridge(*state);
    return nullptr;
  }
  win->window()->requestActivate();
  return win;
}

// Ends what open_real_window began once the fixture's tasks have ended: the refreshes they
// posted run into this window first, since one left queued would render this state into the
// next test's window.
inline void close_real_window(std::shared_ptr<window::MainWindow>& win, CoreFixture& fixture) {
  fixture.runtime.settle();
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  window::remove_ui_bridge(*fixture.state);
  win.reset();
}

}  // namespace zarnik::test
