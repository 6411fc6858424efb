// The routed application lists, the same-application rule, the picker's rows and task, and the
// routing handlers against a real storage folder.
#include "localization/tr.hpp"
#include "core/account_records.hpp"
#include "core/settings_records.hpp"
#include "features/routing/routing.hpp"
#include "core/state_rules.hpp"
#include "core/storage.hpp"
#include "core_fixture.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace zarnik;
using namespace zarnik::routing;

namespace {

RoutedApplication app(std::string path, std::string name = "App") { return {std::move(name), std::move(path)}; }

TEST(RoutingPaths, SameApplicationRule) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Two paths match when both are absolute after normalising and equal without regard to letter
  // case. \\?\UNC\server\share\x.exe becomes \\server\share\x.exe, and //SERVER/share/X.exe
  // becomes \\SERVER\share\X.exe, so they match. Being absolute is needed even for identical
  // strings: app.exe does not match app.exe, because a relative path may mean different files.
  const Case cases[] = {
      {"C:\\Program Files\\App\\app.exe", "C:\\Program Files\\App\\app.exe", true},
      {"C:\\Program Files\\App\\app.exe", "c:/program files/app/APP.EXE", true},
      {"\\\\?\\C:\\Tools\\x.exe", "C:\\Tools\\x.exe", true},
      {"\\\\?\\unc\\server\\share\\x.exe", "\\\\server\\share\\x.exe", true},
      {"\\\\?\\UNC\\server\\share\\x.exe", "//SERVER/share/X.exe", true},
      // Unicode lower-case mapping outside ASCII
      {"D:\\Программы\\Клиент.exe", "d:\\ПРОГРАММЫ\\клиент.EXE", true},
      {"C:\\a.exe", "C:\\b.exe", false},
      // POSIX paths are never absolute here, not even equal to themselves
      {"/usr/bin/firefox", "/usr/bin/firefox", false},
      {"", "", false},
      {"app.exe", "app.exe", false},
      {"C:", "C:", false},
      {"\\\\server", "\\\\server", false},
      {"\\\\server\\", "\\\\server\\", false},
      {"\\\\server\\share", "\\\\SERVER\\SHARE", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_application_path(c.a, c.b), c.same) << c.a << " ~ " << c.b;
  }
  // The length of 6 keeps the zero byte and the b after it in the string. Such a path matches
  // nothing, not even itself.
  EXPECT_FALSE(same_application_path(std::string("C:\\a\0b", 6), std::string("C:\\a\0b", 6)));
}

TEST(RoutingPaths, NormaliseAndAbsolute) {
  // Normalising turns slashes and removes the long-path prefix but leaves letter case alone;
  // ignoring case belongs to the comparison.
  EXPECT_EQ(normalize_application_path("C:/x/y"), "C:\\x\\y");
  EXPECT_EQ(normalize_application_path("\\\\?\\C:\\x"), "C:\\x");
  EXPECT_EQ(normalize_application_path("\\\\?\\UNC\\s\\h"), "\\\\s\\h");
  // only one prefix goes
  EXPECT_EQ(normalize_application_path("\\\\?\\\\\\?\\C:\\x"), "\\\\?\\C:\\x");
  struct Case {
    const char* p;
    bool abs;
  };
  // A drive path needs a letter, a colon and a separator, so C:x, which is relative to the drive's
  // current folder, fails. A network path needs a server and a share that are not empty: \\\h
  // lacks the first and \\s\\x the second.
  for (const Case c : {Case{"C:\\", true}, Case{"z:\\x", true}, Case{"1:\\x", false}, Case{"C:x", false},
                       Case{"\\\\s\\h", true}, Case{"\\\\s\\h\\more", true}, Case{"\\\\\\h", false},
                       Case{"\\\\s\\\\x", false}, Case{"\\", false}, Case{"/x", false}})
    EXPECT_EQ(is_absolute_application_path(c.p), c.abs) << c.p;
}

TEST(RoutingLists, EditedListByModeAndKind) {
  struct Case {
    RoutingMode mode;
    AppListKind kind;
    bool vpn_list;
  };
  // The kind counts in mode system alone; in the other modes the mode picks the list. A kind
  // outside the enumeration, 7 here, falls to the bypass list.
  for (const Case c : {Case{RoutingMode::System, AppListKind::Excluded, false}, Case{RoutingMode::System, AppListKind::Included, true},
                       Case{RoutingMode::Exclude, AppListKind::Included, false}, Case{RoutingMode::Exclude, AppListKind::Excluded, false},
                       Case{RoutingMode::Include, AppListKind::Excluded, true}, Case{RoutingMode::Include, AppListKind::Included, true},
                       Case{RoutingMode::System, static_cast<AppListKind>(7), false}}) {
    StoredRoutingLists l;
    l.mode = c.mode;
    // Addresses are compared, since the function must return the list inside l and not a copy, or
    // edits would not reach the stored lists.
    EXPECT_EQ(&edited_routing_list(l, c.kind), c.vpn_list ? &l.included : &l.excluded)
        << static_cast<int>(c.mode) << "/" << static_cast<int>(c.kind);
  }
}

TEST(RoutingLists, ToggleAddsRemovesAndStopsAtTheLimit) {
  set_current_language("en");
  StoredRoutingLists l;
  l.mode = RoutingMode::Exclude;
  // The result is a refusal message, so an empty one means the toggle was carried out.
  EXPECT_FALSE(toggle_routed_application(l, AppListKind::Excluded, app("C:\\A\\a.exe", "A")));
  ASSERT_EQ(l.excluded.size(), 1u);
  // the same application, another spelling: removed, nothing added, no message
  EXPECT_FALSE(toggle_routed_application(l, AppListKind::Excluded, app("c:/a/A.EXE", "other")));
  EXPECT_TRUE(l.excluded.empty());
  // a relative path is stored twice and never removed by path
  toggle_routed_application(l, AppListKind::Excluded, app("a.exe"));
  toggle_routed_application(l, AppListKind::Excluded, app("a.exe"));
  EXPECT_EQ(l.excluded.size(), 2u);
  l.excluded.clear();
  // After 255 additions the next one brings the list to 256 and is accepted; the one after it is
  // refused.
  for (int i = 0; i < 255; ++i) toggle_routed_application(l, AppListKind::Excluded, app("C:\\x\\" + std::to_string(i) + ".exe"));
  EXPECT_FALSE(toggle_routed_application(l, AppListKind::Excluded, app("C:\\x\\last.exe")));
  ASSERT_EQ(l.excluded.size(), 256u);
  auto refused = toggle_routed_application(l, AppListKind::Excluded, app("C:\\x\\more.exe"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, "The list already contains 256 applications.");
  EXPECT_EQ(l.excluded.size(), 256u);
  // at the limit an application already listed is still removed
  EXPECT_FALSE(toggle_routed_application(l, AppListKind::Excluded, app("C:\\X\\7.EXE")));
  EXPECT_EQ(l.excluded.size(), 255u);
  // a longer stored list stays whole and refuses with the same count
  for (int i = 0; i < 45; ++i) l.included.push_back(app("C:\\y\\" + std::to_string(i) + ".exe"));
  // 45 different entries and 255 copies of the padding one make 300, more than toggling could have
  // built up.
  l.included.resize(300, app("C:\\z.exe"));
  // The bypass list has 255 entries at this point, so it takes this one as its 256th.
  refused = toggle_routed_application(l, AppListKind::Included /* include mode below */, app("C:\\new.exe"));
  EXPECT_FALSE(refused);  // mode exclude edits the bypass list whatever the kind
  l.mode = RoutingMode::Include;
  refused = toggle_routed_application(l, AppListKind::Excluded, app("C:\\new2.exe"));
  ASSERT_TRUE(refused);
  // The message gives the limit, not the 300 entries the list holds.
  EXPECT_NE(refused->find("256"), std::string::npos);
  EXPECT_EQ(l.included.size(), 300u);
  // duplicates in an edited file: one toggle takes only the first
  l.included = {app("C:\\d.exe", "1"), app("C:\\d.exe", "2")};
  toggle_routed_application(l, AppListKind::Included, app("C:\\D.exe"));
  ASSERT_EQ(l.included.size(), 1u);
  EXPECT_EQ(l.included[0].name, "2");
  set_current_language("ru");
  l.included.resize(300, app("C:\\z.exe"));
  EXPECT_EQ(*toggle_routed_application(l, AppListKind::Included, app("C:\\n.exe")), "В списке уже 256 приложений.");
  // The chosen language is not part of the lists and would stay Russian for later tests in this
  // process.
  set_current_language("en");
}

TEST(RoutingLists, UnknownStoredModeIsKeptUntilChanged) {
  const auto v = boost::json::parse(R"({"mode":"split","excluded":[{"name":"A","path":"C:\\a.exe"}],"included":[]})");
  // An unknown word is not an error: the record acts as mode system but keeps the word for
  // writing, so loading and saving does not overwrite it.
  auto lists = routing_lists_from_json(v);
  ASSERT_TRUE(lists);
  EXPECT_EQ(lists->mode, RoutingMode::System);
  EXPECT_EQ(boost::json::serialize(to_json(*lists)),
            R"({"mode":"split","excluded":[{"name":"A","path":"C:\\a.exe"}],"included":[]})");
  // not a string: refused as before
  EXPECT_FALSE(routing_lists_from_json(boost::json::parse(R"({"mode":3})")));
}

// A kind of 0 puts the process under Applications and 1 under Background processes.
RunningProcess process(std::string name, std::string path, std::uint8_t kind) {
  RunningProcess p;
  p.name = std::move(name);
  p.path = std::move(path);
  p.kind = kind;
  return p;
}

TEST(ProcessRows, GroupsSearchAndListedMarks) {
  set_current_language("en");
  ProcessPickerState picker;
  picker.processes = std::make_shared<const std::vector<RunningProcess>>(std::vector<RunningProcess>{
      process("Firefox", "C:\\Mozilla\\firefox.exe", 0), process("updater", "C:\\Svc\\UPDATE.exe", 1),
      process("Телеграм", "C:\\Apps\\tg.exe", 0), process("indexer", "C:\\Svc\\index.exe", 1)});
  // Spelled differently from the running process, so the listed mark has to come from the
  // same-application rule and not from comparing strings.
  const std::vector<RoutedApplication> routed{app("c:/mozilla/FIREFOX.EXE")};
  struct Case {
    const char* search;
    std::vector<std::string> rows;  // heading text or "name[+]" with + when listed
  };
  // The search text is trimmed and matched without case, also for Cyrillic, against name and path:
  // svc is in no name but is in both C:\Svc paths. A heading without matching rows is left out, so
  // a search with no hits gives no rows at all.
  const Case cases[] = {
      {"", {"#Applications", "Firefox+", "Телеграм", "#Background processes", "updater", "indexer"}},
      {"   ", {"#Applications", "Firefox+", "Телеграм", "#Background processes", "updater", "indexer"}},
      {"  FIRE ", {"#Applications", "Firefox+"}},
      {"update", {"#Background processes", "updater"}},  // by path, in capitals there
      {"svc", {"#Background processes", "updater", "indexer"}},
      {"ТЕЛЕ", {"#Applications", "Телеграм"}},
      {"nothing", {}},
  };
  for (const auto& c : cases) {
    picker.search_text = c.search;
    std::vector<std::string> got;
    for (const auto& r : build_process_picker_rows(picker, routed)) {
      if (!r.heading.empty()) {
        EXPECT_TRUE(r.name.empty() && r.path.empty() && !r.listed);
        got.push_back("#" + r.heading);
      } else {
        got.push_back(r.name + (r.listed ? "+" : ""));
      }
    }
    EXPECT_EQ(got, c.rows) << "search '" << c.search << "'";
  }
  // against the other list nothing is marked
  picker.search_text.clear();
  for (const auto& r : build_process_picker_rows(picker, {})) EXPECT_FALSE(r.listed);
}

TEST(ProcessRows, IconsAreSizeCheckedBeforeUse) {
  auto pixels = [](std::size_t n) { return std::make_shared<const std::vector<std::uint8_t>>(n); };
  struct Case {
    std::uint32_t w, h;
    std::size_t bytes;
    bool usable;
  };
  // A pixel takes 4 bytes, so 16x16 needs exactly 1024 and 1023 is refused. 513x1 has the right
  // 2052 bytes and fails on its width. 0x40000000 by 4 needs 2^34 bytes, which wraps to 0 in
  // 32-bit arithmetic and would then match the empty buffer, so the size must be worked out
  // without overflow.
  for (const Case c : {Case{16, 16, 16 * 16 * 4, true}, Case{0, 16, 0, false}, Case{16, 16, 16 * 16 * 4 - 1, false},
                       Case{64, 32, 64 * 32 * 4, true}, Case{513, 1, 513 * 4, false},
                       Case{0xFFFFFFFFu, 0xFFFFFFFFu, 16, false}, Case{0x40000000u, 4, 0, false}}) {
    RunningProcess::Icon icon{c.w, c.h, pixels(c.bytes)};
    EXPECT_EQ(icon_usable(icon), c.usable) << c.w << "x" << c.h << " " << c.bytes;
  }
  RunningProcess::Icon none{4, 4, nullptr};
  EXPECT_FALSE(icon_usable(none));
  ProcessPickerState picker;
  auto p = process("A", "C:\\a.exe", 0);
  // 8x8 needs 256 bytes and this has 10; the row itself must still appear, after its heading.
  p.icon = RunningProcess::Icon{8, 8, pixels(10)};
  picker.processes = std::make_shared<const std::vector<RunningProcess>>(std::vector<RunningProcess>{p});
  const auto rows = build_process_picker_rows(picker, {});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_FALSE(rows[1].icon);  // a bad buffer means no icon
}

class RoutingHandlers : public ::testing::Test {
 protected:
  void SetUp() override { set_current_language("en"); }
  // The stored location matters: without one, a running account refresh would block routing
  // changes.
  static AppState idle_state() {
    AppState s;
    s.session = "token";
    s.profiles = make_profile_list({Profile{"Germany", "DE", "{}", false, false}});
    return s;
  }
  std::string stored_settings() { return test::read_file(fx_.file("settings.json")); }
  // Saving may finish after a handler has returned, so tests wait for the text instead of reading
  // the file once.
  bool wait_for_file(const std::string& needle) { return test::wait_file_has(fx_.file("settings.json"), needle); }

  // Declared before state_, which is initialised from it; members are built in declaration order.
  test::CoreFixture fx_{idle_state()};
  StateHandle state_ = fx_.state;
};

TEST_F(RoutingHandlers, GuardRefusesEveryChangeWhileBusy) {
  struct Case {
    const char* what;
    std::function<void(AppState&)> setup;
    bool blocked;
  };
  const Case cases[] = {
      {"idle", [](AppState&) {}, false},
      {"closing", [](AppState& s) { s.closing = true; }, true},
      {"connection operation", [](AppState& s) { s.connection.kind = conn::Disconnecting{}; }, true},
      {"refresh with no stored locations",
       [](AppState& s) {
         s.account_refresh_running = true;
         s.profiles = make_profile_list();
       },
       true},
      {"refresh with stored locations", [](AppState& s) { s.account_refresh_running = true; }, false},
      {"ping round", [](AppState& s) { s.pings_checking = true; }, false},
  };
  for (const auto& c : cases) {
    fx_.edit([&](AppState& s) {
      s = idle_state();
      c.setup(s);
    });
    // Index 1 is mode exclude, which differs from the starting mode, so a change that slipped
    // through would show. Opening the picker has to obey the same guard, so both handlers run for
    // each case.
    on_routing_mode_selected(state_, 1);
    on_open_process_picker(state_);
    auto s = state_->lock();
    EXPECT_EQ(routing_change_blocked(*s), c.blocked) << c.what;
    EXPECT_EQ(s->settings.app_routing.mode == RoutingMode::System, c.blocked) << c.what;
    EXPECT_EQ(s->picker.is_open, !c.blocked) << c.what;
  }
}

TEST_F(RoutingHandlers, ModeSelectionIsStoredAndSetsTheListKind) {
  // Indexes outside 0 to 2 are ignored and leave the mode as it was.
  on_routing_mode_selected(state_, 3);
  on_routing_mode_selected(state_, -1);
  fx_.edit([](AppState& s) { EXPECT_EQ(s.settings.app_routing.mode, RoutingMode::System); });
  on_routing_mode_selected(state_, 2);
  fx_.edit([](AppState& s) {
    EXPECT_EQ(s.settings.app_routing.mode, RoutingMode::Include);
    EXPECT_EQ(s.app_list_kind, AppListKind::Included);
  });
  ASSERT_TRUE(wait_for_file(R"("app_routing":{"mode":"include","excluded":[],"included":[]})"));
  // the list tabs act only in mode system and while the picker is closed
  on_app_list_selected(state_, 1);
  // Index 1 asks for the bypass list, but mode include edits the other one, so the press is
  // ignored.
  fx_.edit([](AppState& s) { EXPECT_EQ(s.app_list_kind, AppListKind::Included); });
  on_routing_mode_selected(state_, 0);
  on_app_list_selected(state_, 1);
  fx_.edit([](AppState& s) { EXPECT_EQ(s.app_list_kind, AppListKind::Excluded); });
  on_app_list_selected(state_, 5);
  fx_.edit([](AppState& s) { EXPECT_EQ(s.app_list_kind, AppListKind::Excluded); });
  ASSERT_TRUE(wait_for_file(R"("mode":"system")"));
}

TEST_F(RoutingHandlers, UnknownModeStaysInTheFileUntilTheUserPicksOne) {
  // The mode itself is already system, so a handler that saved just on a change of mode would
  // leave the old word in the file.
  fx_.edit([](AppState& s) { s.settings.app_routing.unknown_mode = "split"; });
  // choosing "system", which it reads as, writes the known word
  on_routing_mode_selected(state_, 0);
  ASSERT_TRUE(wait_for_file(R"("mode":"system")"));
  fx_.edit([](AppState& s) { EXPECT_FALSE(s.settings.app_routing.unknown_mode); });
}

TEST_F(RoutingHandlers, PickerOpensLoadsAndShowsTheWindowsNotice) {
  on_open_process_picker(state_);
  ASSERT_TRUE(fx_.wait_state([](const AppState& s) { return s.picker.is_open && !s.picker.loading; }));
  fx_.edit([](AppState& s) { EXPECT_EQ(s.picker.notice, "The process list is available on Windows."); });
  // the executable button shows its own notice
  on_choose_executable_clicked(state_);
  fx_.edit([](AppState& s) { EXPECT_EQ(s.picker.notice, "The application picker is available on Windows."); });
  // a refresh empties the notice and runs the task again
  on_refresh_processes_clicked(state_);
  // This relies on the handler setting loading before it returns; otherwise the wait would end at
  // once and the check below would see the previous notice.
  ASSERT_TRUE(fx_.wait_state([](const AppState& s) { return !s.picker.loading; }));
  fx_.edit([](AppState& s) { EXPECT_EQ(s.picker.notice, "The process list is available on Windows."); });
}

TEST_F(RoutingHandlers, AStaleListTaskChangesNothing) {
  std::uint64_t old_generation = 0;
  // Sets up an opening whose task is still on its way, and remembers the generation that task
  // would carry.
  fx_.edit([&](AppState& s) {
    s.picker.is_open = true;
    s.picker.loading = true;
    old_generation = s.picker.generation;
  });
  // a refresh while it loads starts nothing
  on_refresh_processes_clicked(state_);
  // closed and reopened: the old task's result is dropped, the new opening owns loading
  fx_.edit([](AppState& s) {
    // Resetting moves the generation on by one, which makes the old task stale although the picker
    // is open and loading again.
    reset_process_picker(s.picker);
    s.picker.is_open = true;
    s.picker.loading = true;
  });
  process_list_task(state_, old_generation);
  fx_.edit([](AppState& s) {
    EXPECT_TRUE(s.picker.loading);
    EXPECT_TRUE(s.picker.notice.empty());
  });
  // The new generation is exactly one higher. Had the ignored refresh above also raised it, this
  // number would be stale and loading would stay set.
  process_list_task(state_, old_generation + 1);
  fx_.edit([](AppState& s) {
    EXPECT_FALSE(s.picker.loading);
    EXPECT_FALSE(s.picker.notice.empty());
  });
}

TEST_F(RoutingHandlers, ChoosingAndRemovingEditTheListShownAndSave) {
  fx_.edit([](AppState& s) {
    s.picker.is_open = true;
    s.picker.processes = std::make_shared<const std::vector<RunningProcess>>(
        std::vector<RunningProcess>{process("Browser", "C:\\B\\browser.exe", 0)});
  });
  // A choice is a path looked up in the picker's list, and the stored name comes from the process
  // found there.
  on_process_chosen(state_, "C:\\B\\unknown.exe");  // no such process: nothing
  fx_.edit([](AppState& s) { EXPECT_TRUE(s.settings.app_routing.excluded.empty()); });
  on_process_chosen(state_, "C:\\B\\browser.exe");
  fx_.edit([](AppState& s) {
    ASSERT_EQ(s.settings.app_routing.excluded.size(), 1u);
    EXPECT_EQ(s.settings.app_routing.excluded[0].name, "Browser");
    EXPECT_TRUE(s.picker.notice.empty());
  });
  ASSERT_TRUE(wait_for_file(R"("excluded":[{"name":"Browser","path":"C:\\B\\browser.exe"}])"));
  // the list is full: the refusal is the picker's notice and nothing is saved
  fx_.edit([](AppState& s) {
    // Copies of one path are enough, since the limit counts entries and not distinct applications.
    s.settings.app_routing.excluded.assign(256, app("C:\\x.exe"));
    s.picker.processes = std::make_shared<const std::vector<RunningProcess>>(
        std::vector<RunningProcess>{process("New", "C:\\n.exe", 0)});
  });
  on_process_chosen(state_, "C:\\n.exe");
  fx_.edit([](AppState& s) {
    EXPECT_EQ(s.picker.notice, "The list already contains 256 applications.");
    s.settings.app_routing.excluded = {app("C:\\B\\browser.exe", "Browser")};
  });
  // removal by the same-application rule; an unknown path removes nothing
  on_app_remove_clicked(state_, "C:\\none.exe");
  fx_.edit([](AppState& s) { EXPECT_EQ(s.settings.app_routing.excluded.size(), 1u); });
  on_app_remove_clicked(state_, "c:/b/BROWSER.exe");
  fx_.edit([](AppState& s) { EXPECT_TRUE(s.settings.app_routing.excluded.empty()); });
  ASSERT_TRUE(wait_for_file(R"("excluded":[])"));
}

TEST_F(RoutingHandlers, ReconnectNeededOnlyWhileConnectedWithOtherRouting) {
  // Each call starts from a tunnel running with the same routing as the settings, applies one
  // setup and returns the verdict. The untouched starting point gives false, as the first check
  // shows, so a true comes from the difference the setup made.
  auto needed = [&](auto setup) {
    bool r = false;
    fx_.edit([&](AppState& s) {
      s = idle_state();
      s.connection.kind = conn::Connected{TunnelStart{"", RoutingInForce{RoutingMode::Exclude, {app("C:\\a.exe")}}}};
      s.settings.app_routing.mode = RoutingMode::Exclude;
      s.settings.app_routing.excluded = {app("C:\\a.exe")};
      setup(s);
      r = routing_reconnect_needed(s);
    });
    return r;
  };
  EXPECT_FALSE(needed([](AppState&) {}));
  // not connected (or no longer, or not yet): no notice, whatever the settings say
  auto other_routing_and = [](ConnectionKind kind) {
    return [kind = std::move(kind)](AppState& s) {
      // Copied before the kind is replaced, since assigning another state to the variant destroys
      // the value it held.
      auto was = std::get<conn::Connected>(s.connection.kind);
      s.connection.kind = kind;
      // The earlier tunnel is carried along, to show that the routing it still holds does not
      // bring up the notice.
      if (auto* d = std::get_if<conn::Disconnecting>(&s.connection.kind)) d->was = was;
      if (auto* c = std::get_if<conn::Connecting>(&s.connection.kind)) c->replaced = was;
      s.settings.app_routing.mode = RoutingMode::Include;
    };
  };
  EXPECT_FALSE(needed(other_routing_and(conn::Disconnected{})));
  EXPECT_FALSE(needed(other_routing_and(conn::Queued{})));
  EXPECT_FALSE(needed(other_routing_and(conn::Disconnecting{})));  // stopping the tunnel
  EXPECT_FALSE(needed(other_routing_and(conn::Connecting{})));     // a reconnect applying it
  EXPECT_FALSE(needed(other_routing_and(conn::Connected{})));      // what runs is not known
  EXPECT_TRUE(needed([](AppState& s) { s.settings.app_routing.mode = RoutingMode::System; }));
  EXPECT_TRUE(needed([](AppState& s) { s.settings.app_routing.excluded.push_back(app("C:\\b.exe")); }));
  // the same application spelled otherwise is no change
  EXPECT_FALSE(needed([](AppState& s) { s.settings.app_routing.excluded = {app("c:/A.EXE", "renamed")}; }));
  // The number of entries is unchanged, so a comparison by count alone would miss this.
  EXPECT_TRUE(needed([](AppState& s) { s.settings.app_routing.excluded = {app("C:\\c.exe")}; }));
  // the bypass list is not in force in mode include
  EXPECT_FALSE(needed([](AppState& s) {
    // The settings still list a.exe as bypassed while the tunnel started with no applications. In
    // mode include just the included list counts, and it is empty on both sides.
    std::get<conn::Connected>(s.connection.kind).started_with->routing = RoutingInForce{RoutingMode::Include, {}};
    s.settings.app_routing.mode = RoutingMode::Include;
  }));
}

}  // namespace
