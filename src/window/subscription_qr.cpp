#include "window/subscription_qr.hpp"

#include "core/callbacks.hpp"
#include "features/subscription/subscription.hpp"

#include <qrencode.h>

#include <memory>

namespace zarnik::window {

QImage qr_mask_image(const std::string& text) {
  if (text.empty()) return {};
  using Code = std::unique_ptr<QRcode, decltype(&QRcode_free)>;
  // Version 0 lets the encoder pick the smallest of 1 to 40; NULL when nothing fits.
  Code code(QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
  if (!code || code->width <= 0 || code->data == nullptr) return {};
  // A stronger correction level is taken while the data still fits the same version.
  for (QRecLevel level : {QR_ECLEVEL_H, QR_ECLEVEL_Q}) {
    Code stronger(QRcode_encodeString(text.c_str(), code->version, level, QR_MODE_8, 1), &QRcode_free);
    if (stronger && stronger->version == code->version && stronger->data != nullptr) {
      code = std::move(stronger);
      break;
    }
  }
  const int n = code->width;
  QImage image(n + 8, n + 8, QImage::Format_RGBA8888);
  if (image.isNull()) return {};
  image.fill(Qt::transparent);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x)
      if (code->data[y * n + x] & 1) image.setPixelColor(x + 4, y + 4, QColor(255, 255, 255, 255));
  return image;
}

void update_subscription_qr(MainWindow& window, const std::optional<Account>& account) {
  const QString link = QString::fromStdString(account ? subscription::shareable_link(*account) : std::string());
  if (link == window.subscription_link_text()) return;
  window.set_subscription_qr_image(qr_mask_image(link.toStdString()));
  window.set_subscription_link_text(link);
}

void install_add_device_handler(CallbackHandlers& handlers, const WeakMainWindow& window) {
  // The handler takes the state from its call, never keeps it.
  handlers.add_device_shown = [window](CallbackContext& c, const std::vector<CallbackArg>&) {
    auto w = window.lock();
    if (!w || !w->alive()) return std::optional<std::string>();
    std::optional<Account> account;
    {
      auto s = c.state->lock();
      account = s->account;
    }
    update_subscription_qr(*w, account);
    return std::optional<std::string>();
  };
}

}  // namespace zarnik::window
