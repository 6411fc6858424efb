#pragma once
// The add-device panel's subscription link and its QR image.
#include "core/app_state.hpp"
#include "core/callbacks.hpp"
#include "core/account_records.hpp"
#include "window/main_window.hpp"

#include <QImage>

#include <optional>
#include <string>

namespace zarnik::window {

// The QR code of a text as a mask: one pixel per module with a quiet zone of 4 modules, dark
// modules opaque white, everything else transparent. An empty image for an empty text, a text
// too long for any version or a failed encoder.
QImage qr_mask_image(const std::string& text);

// Sets subscription-qr-image and then subscription-link-text from the account, only when the
// link text changes.
void update_subscription_qr(MainWindow& window, const std::optional<Account>& account);

// "addDeviceShown": the link and its image from a copy of the cached account.
void install_add_device_handler(CallbackHandlers& handlers, const WeakMainWindow& window);

}  // namespace zarnik::window
