/*
 * Exercises the locations page against a real AppState: the handlers for ping, search and
 * selection, and the builders that turn the state into rows and render values. The fixture seeds
 * one list of profiles and shares a state handle with a running runtime, so a test edits the
 * state, calls a handler or a builder, and reads the result under the state's lock. Ping rounds
 * finish in the background, so tests wait for pings_checking to fall before they look at results.
 * Most tests are tables of cases, and each case first resets the fields it depends on.
 */
#include "localization/tr.hpp"
#include "core/callbacks.hpp"
#include "features/locations/locations.hpp"
#include "core/storage.hpp"
#include "features/locations/ping/round.hpp"
#include "core_fixture.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace zarnik;
using locations::LocationRow;

namespace zarnik::locations {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to sit in the namespace of
// LocationRow. With it, a failed comparison of row vectors shows the four texts instead of raw
// bytes.
void PrintTo(const LocationRow& r, std::ostream* os) {
  *os << "{" << r.country_code << ", " << r.location_key << ", " << r.display_name << ", " << r.ping_text << "}";
}
}  // namespace zarnik::locations

namespace {

// A configuration whose only server is on this machine (never probed).
const std::string kLocalConfig =
    R"({"outbounds":[{"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"127.0.0.1","port":9}]}}]})";

// The flags are taken in the order lte, automatic but stored as automatic, lte. So profile("Auto",
// "NL", false, true) is the automatic choice and profile("LTE Moscow", "RU", true) an LTE one.
Profile profile(std::string name, std::string country, bool lte = false, bool automatic = false) {
  return Profile{std::move(name), std::move(country), kLocalConfig, automatic, lte};
}

// A paid, active account. The cases that turn settings.lte on install it as well, so that LTE mode
// is really in force and not just requested.
Account active_account() {
  Account a;
  a.status = "active";
  a.is_trial = false;
  return a;
}

class Locations : public ::testing::Test {
 protected:
  // Three ordinary profiles, one of them automatic, and one LTE profile. The country codes come in
  // both letter cases because the rows are expected to carry them in lower case.
  static AppState initial() {
    AppState s;
    s.session = "token";
    s.profiles = make_profile_list({profile("Auto", "NL", false, true), profile("Germany", "DE"),
                                    profile("Нидерланды", "nl"), profile("LTE Moscow", "RU", true)});
    return s;
  }
  // Runs a round to its end on a strand of the runtime.
  void run_round(std::vector<Profile> profiles, std::uint64_t round, std::uint64_t refresh, ping::RouteFinder f) {
    // use_future turns the coroutine's end into a future, so the test thread can block on it while
    // the runtime's threads do the work.
    auto done = asio::co_spawn(asio::make_strand(fx_.runtime.context()),
                               ping::run_ping_round(state_, std::move(profiles), round, refresh, f), asio::use_future);
    // The limit turns a round that hangs into a failure instead of a stuck test run. A fatal
    // assertion leaves only this helper, not the test that called it.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Rethrows an exception that left the coroutine, which would otherwise go unnoticed.
    done.get();
  }

  // Must stay declared before state_, which is initialised from it.
  test::CoreFixture fx_{initial()};
  StateHandle state_ = fx_.state;
};

// A click starts a round only if nothing stands in the way. A start shows as ping_round going from
// 0 to 1, and a refusal must leave the round number, the flag and the pings as they were.
TEST_F(Locations, CheckPingStartsOnlyWhenIdle) {
  struct Case {
    const char* what;
    std::function<void(AppState&)> setup;
    bool starts;
  };
  const Case cases[] = {
      {"idle", [](AppState&) {}, true},
      {"closing", [](AppState& s) { s.closing = true; }, false},
      {"connection busy", [](AppState& s) { s.connection.kind = conn::Disconnecting{}; }, false},
      {"a round runs", [](AppState& s) { s.pings_checking = true; }, false},
      {"no profiles", [](AppState& s) { s.profiles = make_profile_list(); }, false},
      {"session step or sign-out runs", [](AppState& s) { s.account_request_running = true; }, false},
      {"an account refresh runs",
       [](AppState& s) {
         // account_request_running alone blocks a round, as the case before shows. Together with
         // account_busy it marks a refresh, which does not.
         s.account_request_running = true;
         s.account_busy = true;
       },
       true},
      {"LTE mode without LTE profiles",
       [](AppState& s) {
         // All three edits are needed: the one profile left is not LTE, so LTE mode has nothing to
         // ping although the list is not empty.
         s.account = active_account();
         s.settings.lte = true;
         s.profiles = make_profile_list({profile("Germany", "DE")});
       },
       false},
  };
  for (const auto& c : cases) {
    // Replacing the whole state puts ping_round back to 0, so the checks below can compare with
    // exact numbers in each case.
    fx_.edit([&](AppState& s) {
      s = AppState{};
      s.session = "token";
      s.profiles = make_profile_list({profile("Germany", "DE"), profile("LTE Moscow", "RU", true)});
      c.setup(s);
    });
    // In the case "a round runs" the flag is true before the click, so a refused click is checked
    // against the earlier value and not against false.
    const bool was_checking = [&] { auto s = state_->lock(); return s->pings_checking; }();
    locations::on_check_ping_clicked(state_);
    auto s = state_->lock();
    if (c.starts) {
      EXPECT_EQ(s->ping_round, 1u) << c.what;
      EXPECT_TRUE(s->pings_checking) << c.what;
    } else {
      EXPECT_EQ(s->ping_round, 0u) << c.what;
      EXPECT_EQ(s->pings_checking, was_checking) << c.what;
      EXPECT_TRUE(s->pings.empty()) << c.what;
    }
    // The wait below has to see the state change, which it cannot while this thread holds the
    // lock.
    s.unlock();
    // A started round must end before the next case replaces the state under it. In "a round runs"
    // no real round exists and the flag never falls, so ping_round == 0 ends the wait there.
    ASSERT_TRUE(fx_.wait_state([](const AppState& st) { return !st.pings_checking || st.ping_round == 0; })) << c.what;
  }
}

TEST_F(Locations, RoundEndsWithNoReplyForUnreachableServersAndLeavesOtherModeAlone) {
  // A result of the other mode, with a value that a failed probe could not produce, so that any
  // overwriting would show.
  fx_.edit([](AppState& s) { s.pings["LTE Moscow"] = PingState{PingState::Kind::Millis, 42}; });
  locations::on_check_ping_clicked(state_);
  {
    // The handler marks the entries as Checking before it returns. The inner scope releases the
    // lock so that the round can finish.
    auto s = state_->lock();
    EXPECT_EQ(s->pings.at("Germany").kind, PingState::Kind::Checking);
  }
  ASSERT_TRUE(fx_.wait_state([](const AppState& s) { return !s.pings_checking; }));
  auto s = state_->lock();
  for (const char* n : {"Auto", "Germany", "Нидерланды"}) EXPECT_EQ(s->pings.at(n).kind, PingState::Kind::NoReply) << n;
  EXPECT_EQ(s->pings.at("LTE Moscow"), (PingState{PingState::Kind::Millis, 42}));
  EXPECT_EQ(s->answered_ping_rounds, 0u);  // nothing answered
}

// A round checks on its way out whether it still owns the pings. A newer round or closing takes
// them away and nothing is touched; a refreshed profile list lets the round end but drops its
// results.
TEST_F(Locations, RoundRule) {
  struct Case {
    const char* what;
    std::function<void(AppState&)> meanwhile;  // happens while the routes are looked up
    bool applied;                              // the round still owns the pings
    bool results_kept;
  };
  const Case cases[] = {
      {"unchanged", [](AppState&) {}, true, true},
      {"profile list refreshed", [](AppState& s) { ++s.refresh_generation; }, true, false},
      {"newer round", [](AppState& s) { ++s.ping_round; }, false, false},
      {"closing", [](AppState& s) { s.closing = true; }, false, false},
  };
  for (const auto& c : cases) {
    // Stages the state as a click would have left it: round 7 is running for refresh generation 3
    // and both entries are still Checking.
    fx_.edit([](AppState& s) {
      s.closing = false;
      s.pings.clear();
      s.pings_checking = true;
      s.ping_round = 7;
      s.refresh_generation = 3;
      s.pings["Germany"] = s.pings["Auto"] = PingState{};
    });
    // The route finder is called in the middle of the round, which makes it the place to slip in a
    // change. With "newer round", ping_round becomes 8 while the round still carries 7, so it must
    // not write.
    run_round({profile("Germany", "DE"), profile("Auto", "NL")}, 7, 3, [&] {
      fx_.edit(c.meanwhile);
      return ping::PhysicalInterfaces{1, std::nullopt};
    });
    auto s = state_->lock();
    // Only a round that still owns the pings may clear the flag; otherwise it stays true for
    // whoever owns them now.
    EXPECT_EQ(s->pings_checking, !c.applied) << c.what;
    if (c.results_kept) {
      EXPECT_EQ(s->pings.at("Germany").kind, PingState::Kind::NoReply) << c.what;
    } else if (c.applied) {
      EXPECT_TRUE(s->pings.empty()) << c.what;  // checking entries removed, result dropped
    } else {
      EXPECT_EQ(s->pings.at("Germany").kind, PingState::Kind::Checking) << c.what;  // untouched
    }
    EXPECT_EQ(s->answered_ping_rounds, 0u) << c.what;
  }
}

TEST_F(Locations, RowsFollowModeSearchAndPings) {
  const std::string auto_name = tr("automatic");
  const std::string ms = tr_args("milliseconds_value", {{"value", "35"}});
  fx_.edit([](AppState& s) {
    s.pings["Germany"] = PingState{PingState::Kind::Millis, 35};
    s.pings["Нидерланды"] = PingState{PingState::Kind::NoReply, 0};
    s.pings["Auto"] = PingState{PingState::Kind::Checking, 0};
  });
  struct Case {
    const char* what;
    std::string search;
    bool lte;
    std::vector<LocationRow> want;
  };
  // Rows keep the order of the profile list. The automatic profile shows a translated name but
  // keeps "Auto" as its key, and the country codes are lowered.
  const std::vector<LocationRow> all = {{"nl", "Auto", auto_name, tr("ping_checking")},
                                        {"de", "Germany", "Germany", ms},
                                        {"nl", "Нидерланды", "Нидерланды", tr("ping_no_reply")}};
  // The blank search holds a tab and the ideographic space U+3000, so trimming has to know more
  // than ASCII blanks. The LTE row has an empty ping text because no ping is stored for it.
  const Case cases[] = {
      {"no search", "", false, all},
      {"blank search", " \t\u3000", false, all},
      {"case-insensitive", "gErMa", false, {all[1]}},
      {"Cyrillic case folding", "  НИДЕР ", false, {all[2]}},
      {"no match", "France", false, {}},
      {"LTE mode shows LTE locations", "", true, {{"ru", "LTE Moscow", "LTE Moscow", ""}}},
  };
  for (const auto& c : cases) {
    fx_.edit([&](AppState& s) {
      s.location_search = c.search;
      s.settings.lte = c.lte;
      s.account = active_account();
    });
    auto s = state_->lock();
    EXPECT_EQ(locations::build_location_rows(*s, wall_clock_ms()), c.want) << c.what;
    // Holds even for "France", which matches no row: the answer depends on the mode's profiles and
    // not on the search.
    EXPECT_TRUE(locations::mode_has_locations(*s, wall_clock_ms())) << c.what;
  }
  // Relies on the last case above having left LTE mode on with an active account.
  fx_.edit([](AppState& s) { s.profiles = make_profile_list({profile("Germany", "DE")}); });
  auto s = state_->lock();
  EXPECT_FALSE(locations::mode_has_locations(*s, wall_clock_ms()));  // LTE mode, no LTE profile
}

// The search also finds a location by its country's name in the window's language, whatever
// the case and the accents; the automatic choice is in no country.
TEST_F(Locations, SearchFindsTheCountryNameInTheWindowLanguage) {
  fx_.edit([](AppState& s) {
    s.settings.lte = false;
    // Covers a code in lower case, an empty code and one that names no country. The only NL
    // profile is the automatic one, which is why "Netherlands" finds nothing.
    s.profiles = make_profile_list({profile("Auto", "NL", false, true), profile("Helsinki", "FI"),
                                    profile("Berlin", "de"), profile("Saint-Denis", "RE"), profile("Unknown", ""),
                                    profile("Somewhere", "X1")});
  });
  struct Case {
    const char* language;
    std::string search;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {"en", "Finland", {"Helsinki"}},
      {"en", "fin", {"Helsinki"}},
      {"en", "  FINLAND ", {"Helsinki"}},
      {"en", "FÍnland", {"Helsinki"}},        // an accent typed where the name has none
      {"en", "Reunion", {"Saint-Denis"}},          // "Réunion"
      {"en", "réunion", {"Saint-Denis"}},
      {"en", "Germany", {"Berlin"}},               // a code in lower case
      {"en", "Hel", {"Helsinki"}},                 // the location's own name, as before
      {"en", "Netherlands", {}},
      {"en", "x1", {}},                            // a code is no name
      {"en", "Финляндия", {}},  // another language's name
      {"ru", "Финляндия", {"Helsinki"}},
      {"ru", "фИНЛ", {"Helsinki"}},
      {"ru", "герм", {"Berlin"}},
      {"ru", "Hel", {"Helsinki"}},
      {"ru", "Finland", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + c.search);
    // The language outlives the test, so it is set back to "en" after the loop for the tests that
    // follow.
    set_current_language(c.language);
    fx_.edit([&](AppState& s) { s.location_search = c.search; });
    auto s = state_->lock();
    std::vector<std::string> keys;
    for (const auto& row : locations::build_location_rows(*s, wall_clock_ms())) keys.push_back(row.location_key);
    EXPECT_EQ(keys, c.keys);
  }
  set_current_language("en");
}

// Without a selection the automatic profile is in force, and its translated name is shown even
// when the list is empty; only the country is then blank.
TEST_F(Locations, RenderValuesNameTheLocationInForce) {
  struct Case {
    const char* what;
    std::function<void(AppState&)> setup;
    std::string name, country, ping;
  };
  const Case cases[] = {
      {"nothing selected: the automatic profile", [](AppState&) {}, tr("automatic"), "nl", ""},
      {"a selected profile with its ping",
       [](AppState& s) {
         s.settings.selected_profile = "Germany";
         s.pings["Germany"] = PingState{PingState::Kind::NoReply, 0};
       },
       "Germany", "de", tr("ping_no_reply")},
      {"no profile at all", [](AppState& s) { s.profiles = make_profile_list(); }, tr("automatic"), "", ""},
  };
  for (const auto& c : cases) {
    fx_.edit([&](AppState& s) {
      s.settings.selected_profile.reset();
      s.pings.clear();
      s.profiles = make_profile_list({profile("Auto", "NL", false, true), profile("Germany", "DE")});
      c.setup(s);
    });
    auto s = state_->lock();
    auto r = locations::locations_render(*s, wall_clock_ms());
    EXPECT_EQ(r.selected_name, c.name) << c.what;
    EXPECT_EQ(r.selected_country, c.country) << c.what;
    EXPECT_EQ(r.selected_ping_text, c.ping) << c.what;
    // the selected row carries the same name, so its mark is filled
    if (!r.rows.empty()) {
      // An empty list has no row to mark, so this check runs only when there are rows.
      bool marked = false;
      for (const auto& row : r.rows) marked = marked || row.display_name == r.selected_name;
      EXPECT_TRUE(marked) << c.what;
    }
  }
}

TEST_F(Locations, SearchEditsAreStored) {
  locations::on_location_search_edited(state_, "ger");
  auto s = state_->lock();
  EXPECT_EQ(s->location_search, "ger");
  EXPECT_EQ(locations::build_location_rows(*s, wall_clock_ms()).size(), 1u);
}

// A selection is stored only if the key matches a profile of the current mode exactly. In LTE mode
// even a valid LTE key changes nothing and only raises a notice.
TEST_F(Locations, SelectionChangesOnlyForAStoredLocationOfTheMode) {
  struct Case {
    const char* what;
    const char* key;
    bool lte_mode;
    std::optional<std::string> selected;  // afterwards
    std::string notice;
  };
  const Case cases[] = {
      {"unknown key", "Nowhere", false, std::nullopt, ""},
      {"a location of the other kind", "LTE Moscow", false, std::nullopt, ""},
      {"letter case matters", "germany", false, std::nullopt, ""},
      {"a stored location", "Germany", false, "Germany", ""},
      {"LTE mode: only a notice", "LTE Moscow", true, std::nullopt, tr("lte_server_automatic")},
  };
  for (const auto& c : cases) {
    // Clears the selection and the notice, so a value left by an earlier case cannot pass for this
    // one's result.
    fx_.edit([&](AppState& s) {
      s.settings.selected_profile.reset();
      s.settings.lte = c.lte_mode;
      s.account = active_account();
      s.notice = {};
    });
    locations::on_location_selected(state_, c.key);
    auto s = state_->lock();
    EXPECT_EQ(s->settings.selected_profile, c.selected) << c.what;
    EXPECT_EQ(s->notice.text, c.notice) << c.what;
  }
}

// Not connected: the new choice is only saved.
TEST_F(Locations, SelectionIsSaved) {
  locations::on_location_selected(state_, "Нидерланды");
  // Waits for the text to appear, since the file may be written after the handler has returned.
  EXPECT_TRUE(test::wait_file_has(fx_.file("settings.json"), "\"selected_profile\":\"Нидерланды\""));
}

// The handlers fill their window callbacks' members.
TEST_F(Locations, CallbacksHaveTheirHandlers) {
  CallbackHandlers handlers;
  locations::install_handlers(handlers);
  // The window port is left empty, so the handlers called here have to do their work on the state
  // alone.
  CallbackContext ctx{state_, {}};
  const auto& search = handlers.location_search_edited;
  ASSERT_TRUE(search);
  search(ctx, {CallbackArg{std::string("ger")}});
  // The lock is a temporary that ends with the statement, so the next handler can take it again.
  EXPECT_EQ(state_->lock()->location_search, "ger");
  search(ctx, {});  // a missing argument is ignored
  EXPECT_EQ(state_->lock()->location_search, "ger");
  const auto& select = handlers.location_selected;
  ASSERT_TRUE(select);
  select(ctx, {CallbackArg{std::string("Germany")}});
  EXPECT_EQ(state_->lock()->settings.selected_profile, "Germany");
  const auto& ping = handlers.check_ping_clicked;
  ASSERT_TRUE(ping);
  ping(ctx, {});
  EXPECT_EQ(state_->lock()->ping_round, 1u);
  // Lets the started round finish before the fixture is torn down.
  ASSERT_TRUE(fx_.wait_state([](const AppState& s) { return !s.pings_checking; }));
}

}  // namespace
