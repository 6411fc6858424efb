#include "service/coroutine_pragmas.hpp"
#include "features/account/account.hpp"

#include "features/session/session.hpp"
#include "service/web_billing.hpp"
#include "localization/tr.hpp"

namespace zarnik::account {

boost::asio::awaitable<void> web_billing_task(StateHandle state, std::string token, std::uint64_t id) {
  const Instant start = Clock::now();
  if (!state->api) {
    log_phase_failure("app", "web_billing", api::plain_error("network_connection_prepare"), start);
    deliver_request_result(state, id, tr("network_connection_prepare"), NoticeKind::Error);
    co_return;
  }
  api::StillWanted wanted = [state, id] { return request_current(*state->lock(), id); };
  auto code = co_await api::fetch_web_billing_code(*state->api, std::move(token), wanted);
  if (!code) {
    // Never the code or the address: the outcome, the status and the class only. A request
    // given up because it is no longer current did not fail.
    if (wanted()) log_phase_failure("app", "web_billing", code.error(), start);
    deliver_request_result(state, id, std::move(code.error().message), NoticeKind::Error);
    co_return;
  }
  // The 100 ms tick opens the page and ends the request.
  (void)deliver_link_result(state, id, BrowserHandoff{BrowserHandoff::BillingCode{std::move(code.value())}, false},
                            std::string());
}

}  // namespace zarnik::account
