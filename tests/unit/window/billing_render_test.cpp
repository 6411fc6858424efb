// What the render writes for the billing dialog, from a billing group of the state.
#include <gtest/gtest.h>

#include "localization/tr.hpp"
#include "window/render.hpp"

namespace zarnik::window {
namespace {

// Renders one AppState twice: first an idle renewal whose balance covers the price, then the same
// form with a purchase under way. b is a reference into s.billing, so edits made between the
// renders reach the second one.
TEST(BillingRender, PropertiesAndRows) {
  // Set before the render, because the expected texts below are Russian.
  set_current_language("ru");
  AppState s;
  s.session = "t";
  BillingState& b = s.billing;
  b.section = BillingSection::Renew;
  Catalog c;
  // Amounts count hundredths: 25050 renders as 250,50 and the option's 14950 as 149,50, so the
  // balance is enough and paying is enabled.
  c.balance_minor = 25050;
  c.options = {{"month-5", 14950, 30, 5, std::nullopt}};
  c.payment_methods = {PaymentMethod::Balance, PaymentMethod::Heleket};
  b.catalog = c;
  b.option_id = "month-5";
  b.method = PaymentMethod::Balance;
  const RenderValues v = compute_render_values(s, WindowReads{}, Clock::now(), wall_clock_ms());
  EXPECT_TRUE(v.billing_dialog_open);
  EXPECT_FALSE(v.billing_traffic_section);
  EXPECT_TRUE(v.billing_pay_enabled);
  EXPECT_EQ(v.billing_method_id, "balance");
  EXPECT_EQ(v.billing_total_text, QString::fromUtf8("149,50 \xE2\x82\xBD"));
  // Cells are read by position, and the two tables differ: title is cell 1 here but cell 2 in the
  // method rows.
  ASSERT_EQ(v.billing_term_rows.roles, (QList<QByteArray>{"id", "title", "detail", "available"}));
  ASSERT_EQ(v.billing_term_rows.rows.size(), 1u);
  EXPECT_EQ(v.billing_term_rows.rows[0][1].toString(), QString::fromUtf8("1 месяц"));
  ASSERT_EQ(v.billing_method_rows.roles, (QList<QByteArray>{"id", "detail", "title", "available"}));
  ASSERT_EQ(v.billing_method_rows.rows.size(), 2u);
  EXPECT_EQ(v.billing_method_rows.rows[0][1].toString(), QString::fromUtf8("250,50 \xE2\x82\xBD"));
  EXPECT_EQ(v.billing_method_rows.rows[0][2].toString(), QString::fromUtf8("С баланса"));
  EXPECT_TRUE(v.billing_method_rows.rows[0][3].toBool());
  set_current_language("en");

  // A running purchase: busy, no pay, and the pending purchase waits.
  b.pending = Pending{};
  // Option, method and balance stay unchanged, so only the purchase can turn paying off.
  b.action_running = true;
  const RenderValues w = compute_render_values(s, WindowReads{}, Clock::now(), wall_clock_ms());
  EXPECT_TRUE(w.billing_request_running);
  EXPECT_TRUE(w.billing_awaiting_confirmation);
  EXPECT_FALSE(w.billing_pay_enabled);
  EXPECT_TRUE(w.billing_form_blocked);
}

}  // namespace
}  // namespace zarnik::window
