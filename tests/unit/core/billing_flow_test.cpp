// The billing flows against the fake service: catalog, purchase stored before the request,
// checkout look-ups, the payment page hand-off, the allowlist reset, and a purchase followed
// across a restart of the client.
#include "fake_billing.hpp"
#include "session_fixture.hpp"

#include "features/billing/billing.hpp"
#include "features/browser/browser.hpp"
#include "core/lifecycle.hpp"
#include "core/storage.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace zarnik {
namespace {

using test::FakeBilling;
using test::Reply;
using test::SessionFixture;
namespace json = boost::json;

// Drives the billing functions over HTTP against a fake service and checks the result in the
// rendered dialog data, the shared state and the secrets on disk. A typical test picks a script
// for the fake, opens a section, which loads the catalog, starts a flow, waits until the busy
// marks are clear, carries out the browser hand-off and then looks up the payment. The work goes
// on in the background after a call returns, so the order of waits matters: a check made too early
// may see the state before the answer. The pending purchase on disk links the steps, since it
// decides whether a new purchase may start and what a retry or a restarted client goes on with.
constexpr const char* kToken = "AbCdEfGhIjKlMnOpQrStUvWxYz012345";

// The session is the same kToken that the tests later expect in the bearer header and pass to
// store_pending_billing as the current session, so a change of one must reach the others.
Secrets signed_in() {
  Secrets s;
  s.session = kToken;
  s.hwid = "hwid-0123456789";
  Account a;
  a.status = "active";
  s.account_cache = a;
  return s;
}

struct BillingFixture : ::testing::Test {
  BillingFixture() : fx(signed_in()) {
    // Payment pages name no port; the service's own runs on a free one.
    ::setenv("ZARNIK_PAYMENT_HOSTS", "pay.zarnik.test", 1);
    // Has to come before the first open(), which already asks for the catalog. Calling install
    // again later puts the fake's own create back after a test has replaced that handler.
    billing.install(fx.service);
    // The host must match the list set above. With another host the checkout would still be
    // created and stored, but no page would be handed over.
    billing.set_pay_base("https://pay.zarnik.test");
    // The account refresh that a completed purchase starts finds an account.
    fx.service.set("GET", "/api/mobile/account",
                       Reply::json(200, R"({"subscription":{"status":"active"},"devices":{}})"));
  }
  // A destructor body runs before the members are destroyed, so running billing work gets the
  // chance to end while the service and the state still exist. The result is not used: after the
  // limit the teardown goes on.
  ~BillingFixture() override {
    wait([](const AppState& s) { return !s.billing.action_running && !s.billing.catalog_loading; });
  }

  // Takes the lock anew for each poll and lets it go in between, so that background work can
  // change the state. The predicate runs with the lock held and should use the reference it is
  // given instead of locking again.
  bool wait(const std::function<bool(const AppState&)>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return test::wait_until(
        [&] {
          auto s = fx.state->lock();
          return done(*s);
        },
        limit);
  }
  // Runs f with the state locked for the whole call. The plain auto return type drops references,
  // so the caller gets its own copy and can check it after the lock is released.
  template <class F>
  auto with(F f) {
    auto s = fx.state->lock();
    return f(*s);
  }
  // Looks at both marks because one can follow the other: a purchase that ends without payment
  // loads the catalog again, and waiting for the action alone could return before the new rows are
  // there.
  bool idle() {
    return wait([](const AppState& s) { return !s.billing.action_running && !s.billing.catalog_loading; });
  }
  // An ASSERT macro returns only from the function it stands in, which must return void. A failure
  // here is recorded, but the calling test goes on.
  void open(BillingSection section) {
    billing::open_billing_section(fx.state, section);
    ASSERT_TRUE(idle());
  }
  // The 100 ms tick carries out the payment page hand-off (with an opener that does nothing).
  void page_opened() { open_browser_handoff(fx.state, "/bin/true"); }
  // Reads the disk on each call and not the state, so it shows what a restarted client would find.
  // A failed load, no stored secrets and secrets without a purchase all give nullopt.
  std::optional<Pending> stored_pending() {
    auto loaded = load_secrets(fx.dir.path());
    if (!loaded || !loaded.value()) return std::nullopt;
    return (*loaded.value()).pending_billing;
  }

  // Declared before billing, so it is built first and destroyed last. The constructor body above
  // relies on both being ready.
  SessionFixture fx;
  FakeBilling billing;
};

TEST_F(BillingFixture, CatalogLoadChoosesTheFirstOfferAndAMethod) {
  open(BillingSection::Renew);
  auto r = with([](const AppState& s) { return billing::billing_render(s); });
  EXPECT_TRUE(r.dialog_open);
  EXPECT_FALSE(r.catalog_loading);
  EXPECT_EQ(r.option_id, "month-5");
  // The rows of the chosen offer's device group only: the 10-device month is another group.
  ASSERT_EQ(r.term_rows.size(), 3u);
  EXPECT_EQ(r.term_rows[0].title, "1 month");
  // 29900 minor units, written without decimals because nothing is left over after dividing by
  // 100.
  EXPECT_EQ(r.term_rows[0].detail, "299 \xE2\x82\xBD");
  // Balance 100 below the price: no full balance payment, a split is offered.
  EXPECT_EQ(r.method_id, "freekassa_sbp");
  // True says that a split can be chosen, not that it is switched on: a purchase made straight
  // from this selection carries no balance part.
  EXPECT_TRUE(r.use_balance);
  EXPECT_TRUE(r.pay_enabled);
  const auto reqs = fx.service.requests_to("/api/mobile/billing/native");
  // Exactly one request, so opening the dialog must not load the catalog twice.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/api/mobile/billing/native?section=renew");
  EXPECT_EQ(reqs[0].header("authorization").value_or(""), std::string("Bearer ") + kToken);
}

// Every catalog load starts from its first offer: neither the account's device tier nor a choice
// made before the load wins.
TEST_F(BillingFixture, EveryCatalogLoadChoosesTheFirstOffer) {
  with([](AppState& s) {
    s.account->devices.limit = 10;
    return 0;
  });
  open(BillingSection::Renew);
  auto chosen = [this] { return with([](const AppState& s) { return billing::billing_render(s).option_id; }); };
  EXPECT_EQ(chosen(), "month-5");
  billing::on_billing_term_selected(fx.state, "quarter-5");
  // Without this check the last comparison would prove little, because a selection that never
  // moved would also end at month-5.
  ASSERT_EQ(chosen(), "quarter-5");
  billing::start_billing_catalog_fetch(fx.state);
  ASSERT_TRUE(idle());
  // One request comes from open() and one from the direct fetch, so the selection checked next
  // belongs to a second load.
  EXPECT_EQ(fx.service.requests_to("/api/mobile/billing/native").size(), 2u);
  EXPECT_EQ(chosen(), "month-5");
  auto r = with([](const AppState& s) { return billing::billing_render(s); });
  ASSERT_EQ(r.term_rows.size(), 3u);  // the rows of the first offer's device group
  EXPECT_EQ(r.term_rows[0].title, "1 month");
}

TEST_F(BillingFixture, TrafficCatalogAsksForTheResetCatalog) {
  open(BillingSection::Traffic);
  const auto reqs = fx.service.requests_to("/api/mobile/billing/native");
  ASSERT_EQ(reqs.size(), 1u);
  // The traffic section adds reset=1 to the query, while the renew section sends its name alone.
  EXPECT_EQ(reqs[0].target, "/api/mobile/billing/native?section=traffic&reset=1");
  auto r = with([](const AppState& s) { return billing::billing_render(s); });
  EXPECT_EQ(r.reset_stock_text, "1");
  EXPECT_EQ(r.reset_traffic_text, "5 GB / 10 GB");
  EXPECT_EQ(r.reset_next_text, "01.01.2027");
  // The catalog checks accept can_use only with at least one credit and some used traffic. Here
  // there is 1 credit and 5 GB of 10 GB are used, so the button may be offered.
  EXPECT_TRUE(r.reset_can_use);
  ASSERT_EQ(r.term_rows.size(), 1u);
  EXPECT_EQ(r.term_rows[0].title, "1 reset credit");
}

TEST_F(BillingFixture, BadCatalogsGiveTheInvalidResponseText) {
  struct Case {
    const char* name;
    std::string body;
  };
  // Apart from the first, the bodies are valid JSON and break a single rule each, so a failure
  // points to that rule. The unknown method case can leave the options empty because an empty
  // renew catalog is accepted by itself, and a balance of 0 is fine although a price of 0 is not.
  const std::vector<Case> cases = {
      {"not json", "<html>"},
      {"missing id", R"({"balance_minor":0,"options":[{"amount_minor":100,"days":30}],"payment_methods":[],"personal_terms":false})"},
      {"zero amount", R"({"balance_minor":0,"options":[{"id":"month","amount_minor":0,"days":30}],"payment_methods":[],"personal_terms":false})"},
      {"negative amount", R"({"balance_minor":0,"options":[{"id":"month","amount_minor":-5,"days":30}],"payment_methods":[],"personal_terms":false})"},
      {"unknown method", R"({"balance_minor":0,"options":[],"payment_methods":["paypal"],"personal_terms":false})"},
      {"duplicate", R"({"balance_minor":0,"options":[{"id":"month","amount_minor":100,"days":30},{"id":"month","amount_minor":200,"days":30}],"payment_methods":[],"personal_terms":false})"},
      {"no days", R"({"balance_minor":0,"options":[{"id":"month","amount_minor":100}],"payment_methods":[],"personal_terms":false})"},
      {"dollars", R"({"currency":"USD","balance_minor":0,"options":[{"id":"month","amount_minor":100,"days":30}],"payment_methods":[],"personal_terms":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the dialog opens, because opening it is what fetches the body.
    billing.set_catalog("renew", c.body);
    open(BillingSection::Renew);
    auto r = with([](const AppState& s) { return billing::billing_render(s); });
    EXPECT_EQ(r.error_text, "The service returned an invalid response.");
    EXPECT_TRUE(r.term_rows.empty());
    EXPECT_FALSE(r.pay_enabled);
    // Sets the section back to None, so the next pass opens the dialog anew and loads its own
    // body.
    billing::on_billing_dialog_dismissed(fx.state);
  }
  EXPECT_FALSE(stored_pending());
}

TEST_F(BillingFixture, PurchaseIsStoredBeforeTheRequestAndOpensThePaymentPage) {
  billing.set_script(FakeBilling::Script::pay_on_page);
  open(BillingSection::Renew);
  // The create request sees the pending purchase already in account.json.
  std::optional<Pending> stored_at_request;
  // Stands in for the fake's create handler during the first attempt. It runs before the client
  // has an answer, so whatever it finds on disk was written before the request went out. The test
  // reads the captured value only after idle(), when the answer has been dealt with.
  fx.service.handle("POST", "/api/mobile/billing/native", [&](const test::RecordedRequest&) {
    stored_at_request = stored_pending();
    return Reply::json(503, R"({"error":"unavailable"})");
  });
  billing::start_billing_flow(fx.state, BillingMode::Pay);
  ASSERT_TRUE(idle());
  page_opened();
  // Also proves that the handler ran at all and that the purchase could be read back at that
  // moment.
  ASSERT_TRUE(stored_at_request.has_value());
  EXPECT_EQ(stored_at_request->intent.option_id, "month-5");
  EXPECT_EQ(stored_at_request->intent.purchase_flow_id.size(), 32u);
  // The checkout id comes from the service's answer to the create request, so it cannot be known
  // yet at this point.
  EXPECT_FALSE(stored_at_request->checkout_id);
  // An uncertain failure keeps the purchase; retry sends the same flow id.
  auto r = with([](const AppState& s) { return billing::billing_render(s); });
  EXPECT_EQ(r.error_text, "Couldn’t confirm the payment status. Check it again later.");
  EXPECT_TRUE(r.awaiting_confirmation);
  EXPECT_TRUE(r.awaiting_payment);

  billing.install(fx.service);  // the real create again
  billing::start_billing_flow(fx.state, BillingMode::RetryPayment);
  ASSERT_TRUE(idle());
  ASSERT_EQ(billing.checkouts().size(), 1u);
  // The first attempt ended in a 503, which leaves open whether the service had acted on it. A
  // fresh flow id here would turn the retry into a separate purchase.
  EXPECT_EQ(billing.checkouts()[0].flow_id, stored_at_request->intent.purchase_flow_id);
  auto after = stored_pending();
  // The id from the answer is now stored beside the intent. Later look-ups go by it, also after a
  // restart.
  ASSERT_TRUE(after && after->checkout_id);
  EXPECT_EQ(after->checkout_id->to_string(), billing.checkouts()[0].id);
  // page_opened() has not run since the retry, so the hand-off is still waiting in the state and
  // request_pending is still set. Running it first would clear both.
  with([&](const AppState& s) {
    EXPECT_TRUE(s.request_pending);
    // The hand-off is optional and its value can hold more than one kind of content. get_if gives
    // null for another kind, so the address is compared only when there is one.
    const auto* a = s.browser_handoff ? std::get_if<BrowserHandoff::Address>(&s.browser_handoff->value) : nullptr;
    EXPECT_NE(a, nullptr);
    if (a) EXPECT_EQ(a->address, "https://pay.zarnik.test/pay/" + billing.checkouts()[0].id);
    return 0;
  });
  // The balance was not chosen, so no balance part travels with the intent.
  const auto posts = fx.service.requests_to("/api/mobile/billing/native");
  // The first POST is the one that got the 503; the last is the retry that created the checkout.
  const auto& last = posts.back();
  EXPECT_EQ(last.method, "POST");
  auto body = json::parse(last.body).as_object();
  // Asks for the key to be absent, so a balance_minor of null or 0 would fail as well.
  EXPECT_FALSE(body.contains("balance_minor"));
}

TEST_F(BillingFixture, TwoQuickPressesGiveOnePurchase) {
  billing.set_script(FakeBilling::Script::pay_on_page);
  open(BillingSection::Renew);
  billing::start_billing_flow(fx.state, BillingMode::Pay);
  // Comes with no wait after the first press, so it meets either the running action or the
  // purchase already stored. In both cases no second create may go out.
  billing::start_billing_flow(fx.state, BillingMode::Pay);
  ASSERT_TRUE(idle());
  page_opened();
  EXPECT_EQ(billing.creates(), 1);
  EXPECT_EQ(billing.checkouts().size(), 1u);
}

TEST_F(BillingFixture, CheckPaymentUntilPaidThenComplete) {
  // With 3 the first two look-ups still find the order waiting and the third finds it paid, which
  // is why the loop below runs twice. The two numbers must change together.
  billing.set_script(FakeBilling::Script::paid_after_polls, 3);
  open(BillingSection::Renew);
  billing::start_billing_flow(fx.state, BillingMode::Pay);
  ASSERT_TRUE(idle());
  page_opened();
  for (int i = 0; i < 2; ++i) {
    billing::start_billing_flow(fx.state, BillingMode::CheckPayment);
    ASSERT_TRUE(idle());
    auto r = with([](const AppState& s) { return billing::billing_render(s); });
    EXPECT_TRUE(r.awaiting_confirmation);
    EXPECT_FALSE(r.purchase_complete);
    EXPECT_EQ(r.message_text, "Waiting for the payment.");
  }
  billing::start_billing_flow(fx.state, BillingMode::CheckPayment);
  ASSERT_TRUE(idle());
  auto r = with([](const AppState& s) { return billing::billing_render(s); });
  EXPECT_TRUE(r.purchase_complete);
  EXPECT_FALSE(r.awaiting_confirmation);
  EXPECT_FALSE(r.awaiting_payment);
  EXPECT_FALSE(r.checkout_present);
  // Left on disk, the finished purchase would be shown as awaiting confirmation the next time the
  // dialog opens.
  EXPECT_FALSE(stored_pending());
  with([](const AppState& s) {
    EXPECT_FALSE(s.request_pending);
    return 0;
  });
  // The completed purchase refreshes the account.
  EXPECT_TRUE(test::wait_until([&] { return !fx.service.requests_to("/api/mobile/account").empty(); }));
}

TEST_F(BillingFixture, FinalFailuresEndThePurchaseAndReloadTheCatalog) {
  // Both passes use the same client, so the second also shows that the first left nothing pending:
  // no new intent can be built while a purchase is stored.
  for (auto script : {FakeBilling::Script::failed, FakeBilling::Script::expired}) {
    billing.set_script(script);
    open(BillingSection::Renew);
    billing::start_billing_flow(fx.state, BillingMode::Pay);
    ASSERT_TRUE(idle());
    page_opened();
    billing::start_billing_flow(fx.state, BillingMode::CheckPayment);
    ASSERT_TRUE(idle());
    auto r = with([](const AppState& s) { return billing::billing_render(s); });
    EXPECT_EQ(r.message_text, "The order has ended without payment.");
    EXPECT_FALSE(r.awaiting_confirmation);
    EXPECT_FALSE(r.purchase_complete);
    EXPECT_FALSE(stored_pending());
    EXPECT_FALSE(r.term_rows.empty());  // the catalog came again
    billing::on_billing_dialog_dismissed(fx.state);
  }
}

TEST_F(BillingFixture, BadCheckoutAnswersKeepThePurchase) {
  billing.set_script(FakeBilling::Script::pay_on_page);
  open(BillingSection::Renew);
  billing::start_billing_flow(fx.state, BillingMode::Pay);
  ASSERT_TRUE(idle());
  page_opened();
  // Kept whole and compared after each bad answer, so a change to any compared part of the stored
  // purchase is noticed, not just its loss.
  const auto before = stored_pending();
  ASSERT_TRUE(before && before->checkout_id);
  struct Case {
    const char* name;
    Reply reply;
  };
  const std::string id = before->checkout_id->to_string();
  // Three of the answers say fulfilled and would complete the purchase if they were accepted. Each
  // of them is wrong in one point: the currency, an amount of 29901 instead of 29900, or the id of
  // another checkout. The real id is used in the other two so that the id is not the cause there.
  const std::vector<Case> cases = {
      {"not json", Reply::json(200, "<html>")},
      {"other currency",
       Reply::json(200, R"({"checkout_id":")" + id +
                            R"(","status":"fulfilled","amount_minor":29900,"currency":"USD","credited_to_balance":false})")},
      {"amount off",
       Reply::json(200, R"({"checkout_id":")" + id +
                            R"(","status":"fulfilled","amount_minor":29901,"currency":"RUB","credited_to_balance":false})")},
      {"other checkout",
       Reply::json(200, R"({"checkout_id":"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b","status":"fulfilled","amount_minor":29900,"currency":"RUB","credited_to_balance":false})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    billing.set_lookup_reply(c.reply);
    billing::start_billing_flow(fx.state, BillingMode::CheckPayment);
    ASSERT_TRUE(idle());
    auto r = with([](const AppState& s) { return billing::billing_render(s); });
    EXPECT_FALSE(r.purchase_complete);
    EXPECT_TRUE(r.awaiting_confirmation);
    EXPECT_FALSE(r.error_text.empty());
    EXPECT_EQ(stored_pending(), before);
  }
}

TEST_F(BillingFixture, PaidThenPendingNeverShowsComplete) {
  billing.set_script(FakeBilling::Script::pay_on_page);
  open(BillingSection::Renew);
  billing::start_billing_flow(fx.state, BillingMode::Pay);
  ASSERT_TRUE(idle());
  page_opened();
  const std::string id = stored_pending()->checkout_id->to_string();
  // Paid is not a final status: the money has arrived, but the purchase completes only with
  // fulfilled or a credit to the balance. The dialog must therefore go on awaiting confirmation.
  billing.set_lookup_reply(Reply::json(200, R"({"checkout_id":")" + id +
                                                R"(","status":"paid","payment_status":"paid","amount_minor":29900,"currency":"RUB","credited_to_balance":false})"));
  billing::start_billing_flow(fx.state, BillingMode::CheckPayment);
  ASSERT_TRUE(idle());
  EXPECT_EQ(with([](const AppState& s) { return billing::billing_render(s).message_text; }),
            "The payment was received and is being processed.");
  // The service now goes back from paid to pending. Neither answer is final, so the purchase has
  // to stay stored and open to further checks.
  billing.set_lookup_reply(Reply::json(200, R"({"checkout_id":")" + id +
                                                R"(","status":"awaiting_payment","payment_status":"pending","amount_minor":29900,"currency":"RUB","credited_to_balance":false})"));
  billing::start_billing_flow(fx.state, BillingMode::CheckPayment);
  ASSERT_TRUE(idle());
  auto r = with([](const AppState& s) { return billing::billing_render(s); });
  EXPECT_FALSE(r.purchase_complete);
  EXPECT_TRUE(r.awaiting_confirmation);
  EXPECT_TRUE(stored_pending().has_value());
}

TEST_F(BillingFixture, ANeverAnsweringCheckoutStillEndsTheRequest) {
  // The fixture holds the client as const, so the cast is needed to shorten its limit. With 800 ms
  // against a delay of 5000 ms, the look-up ends by the client's own limit and not by an answer.
  std::const_pointer_cast<ApiClient>(fx.client)->request_limit = std::chrono::milliseconds(800);
  billing.set_script(FakeBilling::Script::never_answers);
  billing.set_never_answer_delay(std::chrono::milliseconds(5000));
  open(BillingSection::Renew);
  billing::start_billing_flow(fx.state, BillingMode::Pay);
  ASSERT_TRUE(idle());
  page_opened();
  billing::start_billing_flow(fx.state, BillingMode::CheckPayment);
  // Read without any wait: the busy mark must already be set when start_billing_flow returns. The
  // answer is 5 seconds away, so the mark cannot have been cleared by it.
  EXPECT_TRUE(with([](const AppState& s) { return billing::billing_render(s).request_running; }));
  ASSERT_TRUE(idle());
  auto r = with([](const AppState& s) { return billing::billing_render(s); });
  EXPECT_FALSE(r.request_running);
  EXPECT_FALSE(r.error_text.empty());
  // Running out of time says nothing about the payment, so the purchase must stay available for a
  // later check.
  EXPECT_TRUE(stored_pending().has_value());
  // The dialog can be closed again.
  billing::on_billing_dialog_dismissed(fx.state);
  EXPECT_FALSE(with([](const AppState& s) { return billing::billing_render(s).dialog_open; }));
}

TEST_F(BillingFixture, AStaleAnswerClearsOnlyItsOwnBusyMark) {
  // The reverse of the test above: 3000 ms is more than the 400 ms delay, so the answer does
  // arrive. The delay leaves time to change the session generation before it does.
  std::const_pointer_cast<ApiClient>(fx.client)->request_limit = std::chrono::milliseconds(3000);
  billing.set_script(FakeBilling::Script::never_answers);
  billing.set_never_answer_delay(std::chrono::milliseconds(400));
  open(BillingSection::Renew);
  billing::start_billing_flow(fx.state, BillingMode::Pay);
  ASSERT_TRUE(idle());
  page_opened();
  // Taken before the look-up starts, so that the comparison at the end shows whether the late
  // answer was applied.
  const auto before = with([](const AppState& s) { return s.billing.checkout; });
  billing::start_billing_flow(fx.state, BillingMode::CheckPayment);
  // The session changes while the look-up runs: its answer is dropped, its busy mark is not left.
  with([](AppState& s) {
    // Raising the generation is enough to make the running look-up stale; the session value itself
    // stays the same.
    ++s.session_generation;
    return 0;
  });
  ASSERT_TRUE(idle());
  auto r = with([](const AppState& s) { return billing::billing_render(s); });
  EXPECT_FALSE(r.request_running);
  EXPECT_EQ(with([](const AppState& s) { return s.billing.checkout; }), before);
}

TEST_F(BillingFixture, DismissKeepsTheStoredPurchase) {
  billing.set_script(FakeBilling::Script::pay_on_page);
  open(BillingSection::Renew);
  billing::start_billing_flow(fx.state, BillingMode::Pay);
  ASSERT_TRUE(idle());
  page_opened();
  const auto stored = stored_pending();
  ASSERT_TRUE(stored);
  billing::on_billing_dialog_dismissed(fx.state);
  with([&](const AppState& s) {
    EXPECT_EQ(s.billing.section, BillingSection::None);
    EXPECT_FALSE(s.billing.checkout);
    // Dismissing clears what the dialog shows, the section and the checkout, but leaves the
    // pending purchase both here and on disk. Removing it would lose track of an order that may
    // still be paid.
    EXPECT_EQ(s.billing.pending, stored);
    return 0;
  });
  EXPECT_EQ(stored_pending(), stored);
  // Opened again, the dialog shows the pending payment and fetches no catalog.
  fx.service.clear_requests();
  billing::open_billing_section(fx.state, BillingSection::Renew);
  ASSERT_TRUE(idle());
  auto r = with([](const AppState& s) { return billing::billing_render(s); });
  EXPECT_TRUE(r.awaiting_confirmation);
  // The recorded requests were cleared before reopening, because the first catalog load and the
  // create request went to this same path.
  EXPECT_TRUE(fx.service.requests_to("/api/mobile/billing/native").empty());
}

TEST_F(BillingFixture, PurchaseFollowedAcrossARestart) {
  billing.set_script(FakeBilling::Script::pay_on_page);
  open(BillingSection::Renew);
  billing::start_billing_flow(fx.state, BillingMode::Pay);
  ASSERT_TRUE(idle());
  page_opened();
  const auto stored = stored_pending();
  ASSERT_TRUE(stored && stored->checkout_id);
  // Marks the checkout as paid in the fake only. The first client makes no look-up after this, so
  // the new run has to find it out for itself.
  ASSERT_TRUE(billing.pay(stored->checkout_id->to_string()));

  // A new run of the client over the same storage folder.
  auto loaded = load_secrets(fx.dir.path());
  ASSERT_TRUE(loaded && loaded.value());
  const Secrets secrets = *loaded.value();
  // Builds the second state from what was read back from disk, with its own store over the same
  // folder. The fixture's state still exists but gets no more billing calls in this test.
  auto state = make_shared_state(initial_state(Settings{}, secrets),
                                 std::make_shared<SecretsStore>(fx.dir.path(), secrets, Settings{}));
  // The executor and the API client are borrowed from the fixture, so the new state sends its
  // requests to the same fake service.
  state->executor = fx.runtime.context().get_executor();
  state->api = std::const_pointer_cast<ApiClient>(fx.client);
  {
    auto s = state->lock();
    ASSERT_EQ(s->billing.pending, stored);
  }
  billing::open_billing_section(state, BillingSection::Renew);
  // The fixture's idle() looks at fx.state, so the new state needs a wait of its own.
  auto settle = [&] {
    return test::wait_until([&] {
      auto s = state->lock();
      return !s->billing.action_running && !s->billing.catalog_loading;
    });
  };
  ASSERT_TRUE(settle());
  {
    auto s = state->lock();
    auto r = billing::billing_render(*s);
    EXPECT_TRUE(r.awaiting_confirmation);
    // No offers, because a pending purchase makes the dialog open without fetching a catalog.
    EXPECT_TRUE(r.term_rows.empty());
  }
  billing::start_billing_flow(state, BillingMode::CheckPayment);
  ASSERT_TRUE(settle());
  {
    auto s = state->lock();
    auto r = billing::billing_render(*s);
    EXPECT_TRUE(r.purchase_complete);
    EXPECT_FALSE(r.awaiting_confirmation);
    EXPECT_EQ(r.message_text, "Payment complete. Your subscription has been updated.");
  }
  EXPECT_FALSE(stored_pending());
  EXPECT_EQ(billing.checkouts().size(), 1u);  // paid once, never twice
  // The look-up went by the stored checkout id.
  const auto gets = fx.service.requests_to("/api/mobile/billing/native/" + stored->checkout_id->to_string());
  EXPECT_EQ(gets.size(), 1u);
  // A completed purchase starts an account refresh on this local state. The fixture's destructor
  // watches only fx.state, so the refresh is waited for here.
  test::wait_until([&] {
    auto s = state->lock();
    return !s->account_request_running;
  });
}

TEST_F(BillingFixture, ResetSendsTheSameIdUntilADefiniteAnswer) {
  open(BillingSection::Traffic);
  // A 200 with applied false does not settle the matter, so the reset stays pending and its id
  // stays on disk for the next press.
  billing.set_reset_reply(Reply::json(200, R"({"applied":false,"reset_credits":1})"));
  billing::on_billing_action_clicked(fx.state);
  ASSERT_TRUE(idle());
  auto r = with([](const AppState& s) { return billing::billing_render(s); });
  EXPECT_EQ(r.error_text, "Couldn’t confirm the reset. Try again.");
  EXPECT_TRUE(r.reset_pending);
  auto stored = load_secrets(fx.dir.path()).value()->pending_whitelist_reset;
  ASSERT_TRUE(stored);

  // This refusal is a definite answer: it ends the pending reset, and the stored id is removed
  // along with it.
  billing.set_reset_reply(Reply::json(409, R"({"error":"whitelist_reset_not_needed"})"));
  billing::on_billing_action_clicked(fx.state);
  ASSERT_TRUE(idle());
  const auto ids = billing.reset_request_ids();
  ASSERT_EQ(ids.size(), 2u);
  // A new id would ask for another reset while it was still open whether the first one had been
  // applied.
  EXPECT_EQ(ids[0], ids[1]);
  EXPECT_EQ(ids[0], stored->to_string());
  r = with([](const AppState& s) { return billing::billing_render(s); });
  EXPECT_EQ(r.message_text, "The allowlist limit doesn’t need a reset yet.");
  EXPECT_FALSE(r.reset_pending);
  EXPECT_FALSE(load_secrets(fx.dir.path()).value()->pending_whitelist_reset);
}

TEST_F(BillingFixture, ResetCreditPurchaseFulfilledStaysOnTheForm) {
  // With 1 the very first look-up already finds the order paid.
  billing.set_script(FakeBilling::Script::paid_after_polls, 1);
  open(BillingSection::Traffic);
  billing::start_billing_flow(fx.state, BillingMode::Pay);
  ASSERT_TRUE(idle());
  page_opened();
  const auto posts = fx.service.requests_to("/api/mobile/billing/native");
  bool reset_query = false;
  // requests_to matches the path without its query, so the list also holds the catalog GET. The
  // flag becomes true when at least one entry is a POST with reset=1.
  for (const auto& p : posts) reset_query |= p.method == "POST" && p.target == "/api/mobile/billing/native?reset=1";
  EXPECT_TRUE(reset_query);
  billing::start_billing_flow(fx.state, BillingMode::CheckPayment);
  ASSERT_TRUE(idle());
  auto r = with([](const AppState& s) { return billing::billing_render(s); });
  EXPECT_EQ(r.message_text, "A reset has been added to your reserve.");
  // A bought reset credit does not end in the completed view as a renewal does. The form returns
  // with its rows, and the message tells of the success.
  EXPECT_FALSE(r.purchase_complete);
  EXPECT_FALSE(r.awaiting_confirmation);
  EXPECT_FALSE(r.term_rows.empty());
}

TEST_F(BillingFixture, GiveUpClassRemovesThePurchase) {
  open(BillingSection::Renew);
  // Unlike the 503 in the earlier test, this answer is definite: the order will not go through at
  // the old price. The purchase is dropped instead of being kept for a retry.
  billing.set_create_reply(Reply::json(409, R"({"error":"checkout_amount_changed"})"));
  billing::start_billing_flow(fx.state, BillingMode::Pay);
  ASSERT_TRUE(idle());
  page_opened();
  auto r = with([](const AppState& s) { return billing::billing_render(s); });
  EXPECT_EQ(r.message_text, "The price has changed. Check the order and try again.");
  EXPECT_FALSE(r.awaiting_confirmation);
  EXPECT_FALSE(stored_pending());
}

TEST_F(BillingFixture, APendingPurchaseIsNotReplacedByASecondStore) {
  billing.set_script(FakeBilling::Script::pay_on_page);
  open(BillingSection::Renew);
  billing::start_billing_flow(fx.state, BillingMode::Pay);
  ASSERT_TRUE(idle());
  page_opened();
  const auto stored = stored_pending();
  Pending other = *stored;
  other.intent.purchase_flow_id = std::string(32, 'a');
  // The arguments are the session, the purchase the caller expects to find stored, and the one to
  // put in its place. Expecting none while one is stored is refused, and the file keeps its
  // content.
  auto err = billing::store_pending_billing(fx.state->secrets(), std::string(kToken), std::nullopt, other);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "The order has changed. Check it and try again.");
  EXPECT_EQ(stored_pending(), stored);
  // After the session is gone every write is refused.
  err = billing::store_pending_billing(fx.state->secrets(), std::nullopt, stored, std::nullopt);
  ASSERT_TRUE(err);
  EXPECT_EQ(stored_pending(), stored);
  // A balance_minor of none differs from a number.
  Pending with_balance = *stored;
  with_balance.intent.balance_minor = 0;
  // Session, flow id and checkout id all match, so the refusal rests on this one field. The
  // expected purchase has to equal the stored one in full before it may be removed.
  EXPECT_TRUE(billing::store_pending_billing(fx.state->secrets(), std::string(kToken), with_balance, std::nullopt));
  EXPECT_EQ(stored_pending(), stored);
}

}  // namespace
}  // namespace zarnik

namespace zarnik {
namespace {

TEST_F(BillingFixture, PaymentPagesOpenOnlyOnThePaymentHosts) {
  billing.set_script(FakeBilling::Script::pay_on_page);
  open(BillingSection::Renew);
  billing::start_billing_flow(fx.state, BillingMode::Pay);
  ASSERT_TRUE(idle());
  // The tick hands the page to the one opener and ends the request without a failure notice.
  EXPECT_TRUE(with([](const AppState& s) { return s.request_pending; }));
  page_opened();
  with([](const AppState& s) {
    EXPECT_FALSE(s.request_pending);
    EXPECT_FALSE(s.browser_handoff);
    EXPECT_TRUE(s.notice.text.empty());
    return 0;
  });
  billing::on_billing_dialog_dismissed(fx.state);
  // The first purchase has to be paid and looked up before the second half, because no new one can
  // start while it is pending.
  ASSERT_TRUE(billing.pay(stored_pending()->checkout_id->to_string()));
  billing::open_billing_section(fx.state, BillingSection::Renew);
  // Needs no wait after opening, since a pending purchase keeps the dialog from loading a catalog.
  billing::start_billing_flow(fx.state, BillingMode::CheckPayment);
  ASSERT_TRUE(idle());
  ASSERT_FALSE(stored_pending());

  // A checkout that names a page elsewhere is kept, but nothing is opened.
  billing::on_billing_dialog_dismissed(fx.state);
  // Still https and without a port, so the host missing from the configured list is the only
  // reason not to open the page.
  billing.set_pay_base("https://elsewhere.test");
  open(BillingSection::Renew);
  billing::start_billing_flow(fx.state, BillingMode::Pay);
  ASSERT_TRUE(idle());
  with([](const AppState& s) {
    EXPECT_FALSE(s.request_pending);
    EXPECT_FALSE(s.browser_handoff);
    EXPECT_TRUE(s.billing.pending && s.billing.pending->checkout_id);
    return 0;
  });
}

}  // namespace
}  // namespace zarnik

namespace zarnik {
namespace {

TEST_F(BillingFixture, ARefusedSessionEndsItAndClosesTheDialog) {
  fx.service.set("GET", "/api/mobile/billing/native", Reply::json(401, R"({"error":"unauthorized"})"));
  // With a 500 here the client gets no new session from this request, so the cleared session stays
  // visible to the wait below.
  fx.service.set("POST", "/api/mobile/installation", Reply::json(500, "{}"));
  billing::open_billing_section(fx.state, BillingSection::Renew);
  // Waits for the end of the session and not for the busy marks, because that is the event the
  // following checks depend on.
  ASSERT_TRUE(wait([](const AppState& s) { return !s.session.has_value(); }));
  with([](const AppState& s) {
    EXPECT_EQ(s.billing.section, BillingSection::None);
    EXPECT_FALSE(s.billing.catalog_loading);
    return 0;
  });
  // The disk is polled separately from the state. The key must be present with a JSON null, since
  // at() throws when it is absent.
  EXPECT_TRUE(test::wait_until([&] { return fx.stored().is_object() && fx.stored().at("session").is_null(); }));
}

}  // namespace
}  // namespace zarnik
