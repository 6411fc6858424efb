#pragma once
// A real offscreen main window with an empty state and the core's timers on it.
#include <gtest/gtest.h>

#include "contract_test_app.hpp"
#include "core/app_state.hpp"
#include "window/core_window.hpp"
#include "window/main_window.hpp"

#include <memory>

namespace zarnik::test {

class TimersWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    win_ = real_main_window(engine_);
    ASSERT_TRUE(win_);
    state_ = make_shared_state(AppState{}, std::make_shared<SecretsStore>("/nonexistent", Secrets{}, Settings{}));
    timers_ = std::make_unique<window::CoreTimers>(win_, state_, nullptr);
  }

  QGuiApplication& app_ = window_app();  // before the engine
  QQmlEngine engine_;
  window::MainWindowHandle win_;
  StateHandle state_;
  std::unique_ptr<window::CoreTimers> timers_;
};

}  // namespace zarnik::test
