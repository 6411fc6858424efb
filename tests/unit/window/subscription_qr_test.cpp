#include <gtest/gtest.h>

#include "contract_test_app.hpp"
#include "window/subscription_qr.hpp"

#include <qrencode.h>

#include <functional>
#include <memory>
#include <string>

namespace zarnik::window {
namespace {

// The modules of libqrencode's own encoding of a text (true: dark) at level M, or at the
// strongest level that keeps the same version.
std::vector<std::vector<bool>> reference_modules(const std::string& text) {
  using Code = std::unique_ptr<QRcode, decltype(&QRcode_free)>;
  std::vector<std::vector<bool>> out;
  Code m(QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
  if (!m) return out;
  Code code(nullptr, &QRcode_free);
  for (QRecLevel level : {QR_ECLEVEL_H, QR_ECLEVEL_Q, QR_ECLEVEL_M}) {
    Code c(QRcode_encodeString(text.c_str(), 0, level, QR_MODE_8, 1), &QRcode_free);
    if (c && c->version == m->version) {
      code = std::move(c);
      break;
    }
  }
  for (int y = 0; y < code->width; ++y) {
    out.emplace_back();
    for (int x = 0; x < code->width; ++x) out.back().push_back((code->data[y * code->width + x] & 1) != 0);
  }
  return out;
}

TEST(SubscriptionQr, OneOpaquePixelPerDarkModuleWithAQuietZone) {
  const std::string link = "https://sub.example.net/sub/abcdefgh-1234";
  const QImage image = qr_mask_image(link);
  const auto modules = reference_modules(link);
  ASSERT_FALSE(modules.empty());
  const int n = static_cast<int>(modules.size());
  ASSERT_EQ(image.width(), n + 8);
  ASSERT_EQ(image.height(), n + 8);
  for (int y = 0; y < n + 8; ++y) {
    for (int x = 0; x < n + 8; ++x) {
      const bool inside = x >= 4 && y >= 4 && x < n + 4 && y < n + 4;
      const bool dark = inside && modules[y - 4][x - 4];
      const QColor c = image.pixelColor(x, y);
      if (dark) {
        ASSERT_EQ(c, QColor(255, 255, 255, 255)) << x << "," << y;
      } else {
        ASSERT_EQ(c.alpha(), 0) << x << "," << y;
      }
    }
  }
  // the three finder patterns sit in the corners of the module area
  EXPECT_EQ(image.pixelColor(4, 4).alpha(), 255);
  EXPECT_EQ(image.pixelColor(n + 3, 4).alpha(), 255);
  EXPECT_EQ(image.pixelColor(4, n + 3).alpha(), 255);
}

TEST(SubscriptionQr, StrongerCorrectionOnlyWithinTheSameVersion) {
  // Short links leave room in their version for more correction; the module count never grows.
  for (const std::string& text : {std::string("https://a.b/sub/abcdefgh"), std::string(120, 'x'), std::string(600, 'y')}) {
    std::unique_ptr<QRcode, decltype(&QRcode_free)> m(QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1),
                                                      &QRcode_free);
    ASSERT_TRUE(m);
    EXPECT_EQ(qr_mask_image(text).width(), m->width + 8) << text.size();
  }
}

TEST(SubscriptionQr, NothingToDrawGivesNoImage) {
  EXPECT_TRUE(qr_mask_image("").isNull());
  // Beyond the largest version at level M: no image, and nothing dereferences a null result.
  EXPECT_TRUE(qr_mask_image(std::string(5000, 'a')).isNull());
}

class SubscriptionQrWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::make_root(engine_, R"(
      import QtQuick
      QtObject {
        property var subscriptionQrImage: null
        property string subscriptionLinkText: ""
        property var order: []
        onSubscriptionQrImageChanged: order = order.concat(["image"])
        onSubscriptionLinkTextChanged: order = order.concat(["link"])
      })");
    ASSERT_NE(root_, nullptr);
    win_ = MainWindow::wrap(root_);
  }
  void TearDown() override {
    win_.reset();
    delete root_;
  }
  QGuiApplication& app_ = test::window_app();  // before the engine
  QQmlEngine engine_;
  QObject* root_ = nullptr;
  std::shared_ptr<MainWindow> win_;
};

TEST_F(SubscriptionQrWindow, LinkOnlyForAnActiveAccountWithACheckedLink) {
  ::setenv("ZARNIK_SUBSCRIPTION_HOSTS", "sub.example.net", 1);
  Account a;
  a.status = "active";
  a.subscription_url = "  https://sub.example.net/sub/abcdefgh  ";
  update_subscription_qr(*win_, a);
  EXPECT_EQ(win_->subscription_link_text(), "https://sub.example.net/sub/abcdefgh");
  EXPECT_FALSE(win_->subscription_qr_image().isNull());
  EXPECT_EQ(root_->property("order").toStringList(), (QStringList{"image", "link"}));
  // the same link again changes nothing
  update_subscription_qr(*win_, a);
  EXPECT_EQ(root_->property("order").toStringList().size(), 2);
  for (auto change : std::vector<std::function<void(Account&)>>{
           [](Account& x) { x.status = "expired"; },
           [](Account& x) { x.subscription_url = "https://elsewhere.example.net/sub/abcdefgh"; },
           [](Account& x) { x.subscription_url.reset(); }}) {
    Account b = a;
    change(b);
    update_subscription_qr(*win_, a);
    update_subscription_qr(*win_, b);
    EXPECT_EQ(win_->subscription_link_text(), "");
    EXPECT_TRUE(win_->subscription_qr_image().isNull());
  }
  update_subscription_qr(*win_, std::nullopt);
  EXPECT_EQ(win_->subscription_link_text(), "");
  ::unsetenv("ZARNIK_SUBSCRIPTION_HOSTS");
}

}  // namespace
}  // namespace zarnik::window

#include "window/widgets/mask_image.hpp"

#include <QPainter>

namespace zarnik::window {
namespace {

TEST(SubscriptionQr, MaskImageDrawsModulesPixelatedInItsColour) {
  test::window_app();
  const QImage mask = qr_mask_image("https://sub.example.net/sub/abcdefgh");
  ASSERT_FALSE(mask.isNull());
  const int p = mask.width();
  widgets::MaskImage item;
  item.setImage(QVariant::fromValue(mask));
  item.setColor(QColor(0x20, 0x22, 0x1F));
  EXPECT_EQ(item.pixelWidth(), p);
  const int scale = 4;
  item.setSize(QSizeF(p * scale, p * scale));
  QImage out(p * scale, p * scale, QImage::Format_ARGB32);
  out.fill(Qt::transparent);
  {
    QPainter painter(&out);
    item.paint(&painter);
  }
  for (int y = 0; y < p; ++y) {
    for (int x = 0; x < p; ++x) {
      const bool dark = mask.pixelColor(x, y).alpha() == 255;
      // every screen pixel of a module has the module's look, edges included
      for (int dy : {0, scale - 1})
        for (int dx : {0, scale - 1}) {
          const QColor c = out.pixelColor(x * scale + dx, y * scale + dy);
          ASSERT_EQ(c.alpha(), dark ? 255 : 0) << x << "," << y;
          if (dark) ASSERT_EQ(c.rgb(), QColor(0x20, 0x22, 0x1F).rgb());
        }
    }
  }
  item.setImage(QVariant());  // null from QML shows nothing
  EXPECT_EQ(item.pixelWidth(), 0);
}

}  // namespace
}  // namespace zarnik::window
