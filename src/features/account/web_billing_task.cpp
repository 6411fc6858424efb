#include "service/coroutine_pragmas.hpp"
#include "features/account/account.hpp"

#include "service/web_billing.hpp"
#include "localization/tr.hpp"

namespace zarnik::account {

boost::asio::awaitable<void> web_billing_task(StateHandle state, std::string token, std::uint64_t id) {
  if (!state->api) {
    deliver_request_result(state, id, tr("network_connection_prepare"), NoticeKind::Error);
    co_return;
  }
  api::StillWanted wanted = [state, id] { return request_current(*state->lock(), id); };
  auto code = co_await api::fetch_web_billing_code(*state->api, std::move(token), std::move(wanted));
  if (!code) {
    deliver_request_result(state, id, std::move(code.error().message), NoticeKind::Error);
    co_return;
  }
  // The 100 ms tick opens the page and ends the request.
  (void)deliver_link_result(state, id, BrowserHandoff{BrowserHandoff::BillingCode{std::move(code.value())}, false},
                            std::string());
}

}  // namespace zarnik::account
