#include "core/app_state.hpp"

#include <utility>

namespace zarnik {

std::uint64_t wall_clock_ms() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

void set_notice_owned(AppState& state, std::string text, NoticeKind kind) {
  state.notice.text = std::move(text);
  state.notice.kind = kind;
  state.notice.deadline = Clock::now() + (kind == NoticeKind::Error ? std::chrono::seconds(10) : std::chrono::seconds(6));
}

void set_notice(AppState& state, const std::string& text, NoticeKind kind) { set_notice_owned(state, text, kind); }

void PermitSignal::raise() {
  std::function<void()> w;
  {
    std::lock_guard lk(m_);
    if (waiter_) w = std::exchange(waiter_, nullptr);
    else permit_ = true;
  }
  if (w) w();
}

bool PermitSignal::try_take() {
  std::lock_guard lk(m_);
  return std::exchange(permit_, false);
}

void PermitSignal::on_raise(std::function<void()> waiter) {
  {
    std::lock_guard lk(m_);
    if (!permit_) {
      waiter_ = std::move(waiter);
      return;
    }
    permit_ = false;
  }
  waiter();
}

void PermitSignal::clear_waiter() {
  std::lock_guard lk(m_);
  waiter_ = nullptr;
}

SharedState::SharedState(AppState initial, std::shared_ptr<SecretsStore> secrets)
    : state_(std::move(initial)), secrets_(std::move(secrets)) {}

StateHandle make_shared_state(AppState initial, std::shared_ptr<SecretsStore> secrets) {
  return std::make_shared<SharedState>(std::move(initial), std::move(secrets));
}

void UiLink::install(UiPoster poster, UiRenderer renderer) {
  std::lock_guard lk(mutex_);
  poster_ = std::move(poster);
  renderer_ = std::move(renderer);
}

void UiLink::remove() { install(nullptr, nullptr); }

bool UiLink::post(std::function<void()> fn) const {
  UiPoster poster;
  {
    std::lock_guard lk(mutex_);
    poster = poster_;
  }
  return poster && poster(std::move(fn));
}

UiRenderer UiLink::renderer() const {
  std::lock_guard lk(mutex_);
  return renderer_;
}

void request_ui_refresh(const StateHandle& state) {
  if (!state || state->ui_refresh_pending.exchange(true)) return;
  bool posted = state->ui.post([state] {
    state->ui_refresh_pending.store(false);
    if (UiRenderer renderer = state->ui.renderer()) renderer(state);
  });
  if (!posted) state->ui_refresh_pending.store(false);
}

void post_notice(const StateHandle& state, const std::string& text) {
  {
    auto s = state->lock();
    set_notice(*s, text, NoticeKind::Plain);
  }
  request_ui_refresh(state);
}

}  // namespace zarnik
