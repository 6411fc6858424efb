#include <gtest/gtest.h>

#include "core_test_util.hpp"
#include "localization/catalog_data.hpp"
#include "localization/tr.hpp"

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
  std::regex use(R"re(\btr(?:_args|_in)?\(\s*(?:[a-z_]+\s*,\s*)?"([a-z0-9_]+)")re");
  int uses = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(ZARNIK_SOURCE_DIR "/src")) {
    if (e.path().extension() != ".cpp" && e.path().extension() != ".hpp") continue;
    std::string text = test::read_file(e.path());
    for (std::sregex_iterator it(text.begin(), text.end(), use), end; it != end; ++it) {
      ++uses;
      EXPECT_TRUE(catalog_has("en", (*it)[1].str())) << (*it)[1] << " in " << e.path();
    }
  }
  EXPECT_GT(uses, 5);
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

}  // namespace
}  // namespace zarnik
