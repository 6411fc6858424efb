#include "demo_support.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <ctime>
#include <random>

namespace zarnik::test {
namespace {

namespace json = boost::json;

std::string now_iso() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string hex_token() {
  static const char kHex[] = "0123456789abcdef";
  std::random_device rd;
  std::string t;
  for (int i = 0; i < 64; ++i) t.push_back(kHex[rd() % 16]);
  return t;
}

}  // namespace

DemoSupport::DemoSupport(FakeService& service, std::chrono::milliseconds answer_delay)
    : service_(service), delay_(answer_delay) {
  add_message("support", "Hello! This is the ZARNIK! VPN support desk. How can we help?");
  service_.handle("GET", "/api/mobile/support/socket", [](const RecordedRequest&) {
    return Reply::json(200, json::serialize(json::object{{"token", hex_token()}}));
  });
  service_.handle("GET", "/api/mobile/support", [this](const RecordedRequest&) { return Reply::json(200, snapshot()); });
  service_.handle("POST", "/api/mobile/support", [this](const RecordedRequest& r) { return post_message(r, false); });
  service_.handle("POST", "/api/mobile/support/report",
                  [this](const RecordedRequest& r) { return post_message(r, true); });
  service_.sockets().handle("/support-ws", [this](const RecordedRequest&) {
    SocketScript script;
    script.steps.push_back(SocketStep::text(snapshot()));
    return script;
  });
  agent_ = std::thread([this] { agent_loop(); });
}

DemoSupport::~DemoSupport() {
  // The service may outlive the desk: nothing may reach it afterwards.
  const Reply gone = Reply::json(503, R"({"error":"support_unavailable"})");
  for (const char* path : {"/api/mobile/support/socket", "/api/mobile/support"}) service_.set("GET", path, gone);
  for (const char* path : {"/api/mobile/support", "/api/mobile/support/report"}) service_.set("POST", path, gone);
  SocketScript refused;
  refused.answer = SocketScript::Answer::refuse;
  refused.refuse_status = 503;
  service_.sockets().set("/support-ws", refused);
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  agent_.join();
}

std::string DemoSupport::snapshot() const {
  std::lock_guard lock(mutex_);
  json::array list;
  for (const auto& m : messages_)
    list.push_back(json::object{{"id", m.id}, {"role", m.role}, {"text", m.text}, {"createdAt", m.created_at}});
  return json::serialize(json::object{
      {"status", "open"}, {"ticketId", 1}, {"messages", std::move(list)}, {"hasMore", false}, {"blocked", false}});
}

void DemoSupport::add_message(const std::string& role, const std::string& text) {
  messages_.push_back(Message{next_id_++, role, text, now_iso()});
}

Reply DemoSupport::post_message(const RecordedRequest& request, bool report) {
  json::value body;
  try {
    body = json::parse(request.body);
  } catch (const std::exception&) {
    return Reply::json(400, R"({"error":"invalid_message"})");
  }
  const auto* obj = body.if_object();
  const auto* id = obj ? obj->if_contains("clientId") : nullptr;
  const auto* text = obj ? obj->if_contains(report ? "report" : "text") : nullptr;
  if (!id || !id->is_string() || !text || !text->is_string()) return Reply::json(400, R"({"error":"invalid_message"})");
  {
    std::lock_guard lock(mutex_);
    const std::string client_id(id->get_string());
    // A repeated delivery of the same id is taken once.
    if (std::find(seen_client_ids_.begin(), seen_client_ids_.end(), client_id) == seen_client_ids_.end()) {
      seen_client_ids_.push_back(client_id);
      add_message("customer", report ? "VPN report attached." : std::string(text->get_string()));
      answers_.emplace_back(std::chrono::steady_clock::now() + delay_,
                            report ? "Thanks, we got your VPN report and are looking into it."
                                   : "Thanks for your message! An agent has picked it up and will reply here.");
    }
  }
  wake_.notify_all();
  return Reply::json(200, snapshot());
}

void DemoSupport::agent_loop() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    if (answers_.empty()) {
      wake_.wait(lock);
      continue;
    }
    const auto due = answers_.front().first;
    if (std::chrono::steady_clock::now() < due) {
      wake_.wait_until(lock, due);
      continue;
    }
    add_message("support", answers_.front().second);
    answers_.pop_front();
    lock.unlock();
    service_.sockets().broadcast("/support-ws", snapshot());
    lock.lock();
  }
}

}  // namespace zarnik::test
