#pragma once
// The demo's support desk: one conversation held by the fake service, the socket that pushes
// it, and an agent that answers every message and report a moment later, live.
#include "fake_service.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zarnik::test {

class DemoSupport {
 public:
  explicit DemoSupport(FakeService& service, std::chrono::milliseconds answer_delay = std::chrono::milliseconds(1500));
  ~DemoSupport();
  DemoSupport(const DemoSupport&) = delete;
  DemoSupport& operator=(const DemoSupport&) = delete;

  // The conversation as the service sends it.
  std::string snapshot() const;

 private:
  Reply post_message(const RecordedRequest& request, bool report);
  void add_message(const std::string& role, const std::string& text);
  void agent_loop();

  FakeService& service_;
  std::chrono::milliseconds delay_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> answers_;
  struct Message {
    std::uint64_t id;
    std::string role;
    std::string text;
    std::string created_at;
  };
  std::vector<Message> messages_;
  std::vector<std::string> seen_client_ids_;
  std::uint64_t next_id_ = 1;
  bool stop_ = false;
  std::thread agent_;
};

}  // namespace zarnik::test
