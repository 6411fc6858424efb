#include <gtest/gtest.h>

#include "core_fixture.hpp"
#include "localization/catalog_data.hpp"
#include "localization/tr.hpp"
#include "service/api_error.hpp"

#include <boost/json.hpp>

#include <fstream>
#include <regex>
#include <set>

namespace zarnik {
namespace {

struct LanguageGuard {
  std::string saved{current_language_code()};
  ~LanguageGuard() { set_current_language(saved); }
};

std::set<std::string> keys_of(std::string_view json) {
  std::set<std::string> keys;
  auto v = boost::json::parse(json);
  for (const auto& kv : v.as_object()) {
    EXPECT_TRUE(kv.value().is_string()) << kv.key();
    EXPECT_FALSE(kv.value().as_string().empty()) << kv.key();
    keys.insert(std::string(kv.key()));
  }
  return keys;
}

TEST(LocalizationTr, CatalogsHoldTheSameKeys) {
  auto en = keys_of(catalog_en_json());
  auto ru = keys_of(catalog_ru_json());
  EXPECT_EQ(en, ru);
  EXPECT_GT(en.size(), 100u);
  ASSERT_EQ(catalogs().size(), 2u);
  EXPECT_EQ(catalogs()[0].code, "ru");
  EXPECT_EQ(catalogs()[0].name, "Русский");
  EXPECT_EQ(catalogs()[1].code, "en");
  EXPECT_EQ(catalogs()[1].name, "English");
}

// Every key the client's sources look up is in the catalogs.
TEST(LocalizationTr, EveryKeyUsedInTheSourcesExists) {
  // Direct look-ups, the service client's own wrappers, and the keys its error table and
  // fallbacks hold ({"service_code", "message_key"}, fallback = "message_key").
  const std::regex uses_of[] = {
      std::regex(R"re(\b(?:tr(?:_args|_in)?|text|plain_error)\(\s*(?:[a-z_]+\s*,\s*)?"([a-z0-9_]+)")re"),
      std::regex(R"re(\{"[a-z0-9_]+",\s*"([a-z0-9_]+)"\})re"),
      std::regex(R"re(\bfallback = "([a-z0-9_]+)")re"),
  };
  int uses = 0;
  int table_uses = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(ZARNIK_SOURCE_DIR "/src")) {
    if (e.path().extension() != ".cpp" && e.path().extension() != ".hpp") continue;
    std::string text = test::read_file(e.path());
    for (std::size_t r = 0; r < std::size(uses_of); ++r) {
      // Brace pairs are message keys only in the service client's error table.
      if (r == 1 && e.path().filename() != "api_error.cpp") continue;
      for (std::sregex_iterator it(text.begin(), text.end(), uses_of[r]), end; it != end; ++it) {
        ++uses;
        if (r > 0) ++table_uses;
        for (const char* lang : {"en", "ru"})
          EXPECT_TRUE(catalog_has(lang, (*it)[1].str())) << lang << ": " << (*it)[1] << " in " << e.path();
      }
    }
  }
  EXPECT_GT(uses, 5);
  EXPECT_GE(table_uses, 48);
}

TEST(LocalizationTr, FallsBackToEnglishThenToTheKey) {
  LanguageGuard guard;
  set_current_language("ru");
  EXPECT_EQ(current_language_code(), "ru");
  EXPECT_EQ(tr("subscription_active"), "Подписка активна");
  EXPECT_EQ(tr("no_such_key_anywhere"), "no_such_key_anywhere");
  EXPECT_EQ(tr_in("de", "subscription_active"), "Subscription is active");
  set_current_language("de");  // ignored
  EXPECT_EQ(current_language_code(), "ru");
  set_current_language("en");
  EXPECT_EQ(tr("subscription_active"), "Subscription is active");
}

TEST(LocalizationTr, PlaceholdersAreFilledOnce) {
  LanguageGuard guard;
  set_current_language("en");
  EXPECT_EQ(tr_args("subscription_allowlist_usage", {{"used", "1.5"}, {"limit", "10"}}), "WhiteList · 1.5 of 10");
  EXPECT_EQ(tr_args("device_code_expires_in", {{"time", "{time}"}}), "Expires in {time}");
  EXPECT_EQ(fill_placeholders("{a}{b}{a} {c} {", {{"a", "1"}, {"b", "2"}}), "121 {c} {");
  EXPECT_EQ(tr_args("missing_key_{x}", {{"x", "y"}}), "missing_key_y");
}

TEST(LocalizationTr, LanguageFromSettingsOrEnvironment) {
  struct Case {
    const char* configured;
    const char* language;
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    const char* expect;
  };
  const Case cases[] = {
      {"ru", nullptr, nullptr, nullptr, "en_US.UTF-8", "ru"},
      {"en", "ru", nullptr, nullptr, nullptr, "en"},
      {"system", nullptr, nullptr, nullptr, "ru_RU.UTF-8", "ru"},
      {"system", nullptr, nullptr, nullptr, "de_DE.UTF-8", "en"},
      {"system", nullptr, nullptr, nullptr, nullptr, "en"},
      {"system", "de:ru:en", nullptr, nullptr, "en_US.UTF-8", "ru"},
      {"system", "", "ru_RU.UTF-8", "en_US.UTF-8", "en_US.UTF-8", "ru"},
      {"system", nullptr, "C", nullptr, "ru_RU.UTF-8", "en"},
      {"system", nullptr, nullptr, "ru_UA", "en_GB", "ru"},
      {"system", "fr", nullptr, nullptr, "ru_RU", "ru"},
      {"bogus", nullptr, nullptr, nullptr, "RU_ru@latin", "ru"},
  };
  for (const auto& c : cases) {
    test::ScopedEnv a("LANGUAGE", c.language), b("LC_ALL", c.lc_all), d("LC_MESSAGES", c.lc_messages),
        e("LANG", c.lang);
    EXPECT_EQ(resolve_language(c.configured), c.expect)
        << c.configured << " LANGUAGE=" << (c.language ? c.language : "-") << " LANG=" << (c.lang ? c.lang : "-");
  }
}

// The service's error codes reach the user as these English texts, and as Russian ones.
TEST(LocalizationTr, ServiceErrorCodesGiveTheirTexts) {
  LanguageGuard guard;
  struct Case {
    const char* code;
    const char* english;
  };
  const Case cases[] = {
      {"slow_down", "Too many requests. Try again later."},
      {"rate_limited", "Too many requests. Try again later."},
      {"unauthorized", "Your session has expired. Sign in again."},
      {"web_session_revoked", "Your session has expired. Sign in again."},
      {"invalid_id", "The ID is invalid."},
      {"invalid_code", "The code has expired or was already used. Start linking again."},
      {"expired_token", "Your sign-in code expired. Start again."},
      {"invalid_grant", "Your sign-in code expired. Start again."},
      {"access_denied", "Linking was declined. Check the account you selected."},
      {"invalid_origin", "Check the request and try again."},
      {"invalid_request", "Check the request and try again."},
      {"invalid_cursor", "Refresh the conversation."},
      {"support_blocked", "Sending messages is temporarily unavailable."},
      {"invalid_message", "Check the message text."},
      {"invalid_section", "Couldn’t open checkout. Try again later."},
      {"checkout_unavailable", "Couldn’t open checkout. Try again later."},
      {"device_not_found", "The device was not found or has already been removed."},
      {"config_not_found", "The subscription was not found or has changed. Refresh your account."},
      {"auth_unavailable", "The service is temporarily unavailable. Try again later."},
      {"service_unavailable", "The service is temporarily unavailable. Try again later."},
      {"backend_unavailable", "The service is temporarily unavailable. Try again later."},
      {"invalid_configuration", "The service is temporarily unavailable. Try again later."},
      {"service_not_configured", "The service is temporarily unavailable. Try again later."},
      {"invalid_provider", "Choose how to sign in."},
      {"request_conflict", "Wait a moment and try linking again."},
      {"account_merge_busy", "Wait a moment and try linking again."},
      {"request_too_large", "The request is too large."},
      {"support_forbidden", "Couldn’t open the conversation."},
      {"email_not_verified", "Verify your email address."},
      {"checkout_not_found", "The payment was not found."},
      {"support_unavailable", "Support chat is temporarily unavailable. Try again later."},
      {"invalid_content_type", "The service expected a JSON request."},
      {"installation_retired", "You’ve signed out of the app on this device."},
      {"authorization_pending", "Confirm the action in your browser."},
      {"telegram_proof_reused", "Couldn’t verify Telegram. Try linking it again."},
      {"invalid_telegram_proof", "Couldn’t verify Telegram. Try linking it again."},
      {"telegram_proof_invalid", "Couldn’t verify Telegram. Try linking it again."},
      {"telegram_proof_expired", "The confirmation expired. Try linking Telegram again."},
      {"telegram_challenge_expired", "The confirmation expired. Try linking Telegram again."},
      {"telegram_challenge_invalid", "The confirmation expired. Try linking Telegram again."},
      {"website_already_linked", "A website account is already linked to this profile."},
      {"account_merge_conflict", "Contact support for help linking these accounts."},
      {"account_merge_requires_support", "Contact support for help linking these accounts."},
      {"telegram_already_linked", "Telegram is already linked to this account."},
      {"TELEGRAM_ALREADY_LINKED", "This Telegram account is linked to another account."},
      {"telegram_account_already_linked", "This Telegram account is linked to another account."},
      {"payment_method_unavailable", "This payment method is currently unavailable. Choose another one."},
      {"payment_method_not_configured", "This payment method is currently unavailable. Choose another one."},
      {"telegram_link_not_configured", "Telegram linking is temporarily unavailable."},
  };
  for (const Case& c : cases) {
    boost::json::value body = {{"error", c.code}};
    set_current_language("en");
    EXPECT_EQ(api::map_error_response(&body, 400, std::nullopt, false, false).message, c.english) << c.code;
    set_current_language("ru");
    const std::string russian = api::map_error_response(&body, 400, std::nullopt, false, false).message;
    EXPECT_NE(russian, c.english) << c.code;
    EXPECT_EQ(russian.find('_'), std::string::npos) << c.code << ": " << russian;  // not a bare key
  }
}

}  // namespace
}  // namespace zarnik
