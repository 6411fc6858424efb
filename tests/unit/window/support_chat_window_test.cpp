// The support chat through the real window and the real core against the fake service: a
// snapshot with a message of a million characters arrives, the message is shown cut, its row
// is laid out and the window goes on answering.
#include "real_window.hpp"
#include "session_fixture.hpp"

#include "core/callbacks.hpp"
#include "features/support/support.hpp"
#include "features/support/support_records.hpp"
#include "window/core_window.hpp"
#include "window/render.hpp"
#include "window/row_model.hpp"

#include <QQuickItem>
#include <QTest>
#include <QTimer>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarnik::window {
namespace {

namespace json = boost::json;

// Every message row the list has made, wherever it hangs in the visual tree.
void collect_rows(QQuickItem* item, std::vector<QQuickItem*>& out) {
  if (item->objectName() == QLatin1String("chatMessageView")) out.push_back(item);
  for (QQuickItem* child : item->childItems()) collect_rows(child, out);
}

QQuickItem* row_of(MainWindow& win, const QString& id) {
  std::vector<QQuickItem*> rows;
  collect_rows(win.window()->contentItem(), rows);
  for (QQuickItem* r : rows)
    if (r->property("messageId").toString() == id) return r;
  return nullptr;
}

TEST(SupportChatWindow, AMillionCharacterMessageIsShownCutAndTheWindowAnswers) {
  test::window_app();
  Secrets secrets;
  secrets.session = "S0123456789abcdefghijklmnopqrstu";
  secrets.installation_secret = "inst-secret";
  secrets.hwid = "hwid-0123456789";
  auto f = std::make_unique<test::SessionFixture>(secrets);
  f->service.set("GET", "/api/mobile/support/socket",
                 test::Reply::json(200, json::serialize(json::object{{"token", std::string(64, 'a')}})));
  std::string huge;
  for (int i = 0; i < 200000; ++i) huge += "word ";
  json::array messages;
  for (auto [id, text] : {std::pair<int, std::string>{1, "Hello"}, {2, huge}, {3, "Thanks"}})
    messages.push_back(json::object{{"id", id}, {"role", "support"}, {"text", text}, {"createdAt", "2026-05-01T10:30:00Z"}});
  test::SocketScript script;
  script.steps.push_back(test::SocketStep::text(json::serialize(
      json::object{{"status", "open"}, {"ticketId", 7}, {"messages", messages}, {"hasMore", false}})));
  f->service.sockets().set("/support-ws", script);

  f->state->wiring.support_chat_visibility = [](StateHandle s, bool on_screen) {
    support::start_support_stream(s, on_screen);
  };
  CallbackHandlers handlers = test::handlers_doing_nothing();
  support::install_handlers(handlers);
  QQmlEngine engine;
  auto win = test::open_real_window(engine, f->state, handlers);
  ASSERT_TRUE(win);
  // The user's way to the chat: the window opens it and reports it shown; the stream starts.
  ASSERT_TRUE(win->invoke("openSupportRequested"));
  ASSERT_TRUE(support_chat_on_screen(*win));

  ASSERT_TRUE(QTest::qWaitFor([&] {
    RowListModel* m = win->model("supportMessageRows");
    return m != nullptr && m->count() == 3;
  }, 20000));
  const QString shown = win->model("supportMessageRows")->get(1).value("text").toString();
  EXPECT_LE(static_cast<std::size_t>(shown.size()), support::kMaxReceivedUnits);
  EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
  // The row of the long message exists with the cut text, beside the newest one.
  ASSERT_TRUE(QTest::qWaitFor([&] { return row_of(*win, "2") != nullptr && row_of(*win, "3") != nullptr; }, 20000));
  EXPECT_EQ(row_of(*win, "2")->property("text").toString(), shown);
  EXPECT_GT(row_of(*win, "2")->height(), 46);  // laid out over many lines
  // The main thread takes the next event.
  bool answered = false;
  QTimer::singleShot(0, win->window(), [&] { answered = true; });
  EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, 20000));

  support::start_support_stream(f->state, false);
  EXPECT_TRUE(test::wait_until([&] { return f->service.sockets().open_sockets("/support-ws") == 0; }));
  f->state->wiring.support_chat_visibility = nullptr;
  test::close_real_window(win, *f);
  f.reset();
}

}  // namespace
}  // namespace zarnik::window
