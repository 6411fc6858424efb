#pragma once
// Answers no sound service gives, for the hostile run of the real client: once started, the
// requests, whatever their path, get in turn an honest answer and one of the kinds below, so that
// each kind comes within one round and every path that asks often meets many of them.
#include "fake_service.hpp"

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace zarnik::test {

class HostileAnswers {
 public:
  enum class Kind {
    honest,
    truncated,           // Content-Length of the whole answer, half of it sent, then closed
    oversized_declared,  // 64 MB announced and sent
    oversized_chunked,   // 64 MB in chunks, no length announced
    wrong_types,         // the honest document with strings for numbers, arrays for objects
    nulls,               // the honest document with null for every value
    deep_nesting,        // 100,000 nested arrays
    slow,                // the honest answer a byte per second, status line and headers too
    endless,             // chunks that never end
    redirect_loop,       // to the same address
    redirect_away,       // to another host
    redirect_plain,      // to http://
    server_error,        // 5xx storms: three in a row, without and with Retry-After
    server_error_retry,
  };
  static std::string_view name(Kind k);

  // `other_host` is where redirects away point (a host nothing serves). A `tally_file` gets
  // the tally (below) again after every answer, replaced whole, never seen half written.
  explicit HostileAnswers(std::string other_host, std::filesystem::path tally_file = {});

  // Makes itself the filter of `service`; answers pass unchanged until start().
  void install(FakeService& service);
  void start();
  Reply answer(const RecordedRequest& request, Reply honest);

 private:
  // "kind NAME COUNT" lines (hostile answers sent of each kind) and "path HOST PATH HOSTILE of
  // ALL" lines (answers to each path since start, how many of them hostile). Under m_.
  std::string tally() const;

  std::string other_host_;
  std::filesystem::path tally_file_;
  std::atomic<bool> on_{false};
  std::mutex m_;
  unsigned answers_ = 0;  // since start
  std::map<Kind, unsigned> kinds_;
  std::map<std::string, unsigned> hostile_by_path_;
  std::map<std::string, unsigned> asked_;
};

// The document with every number and boolean a string, every string a number and every object
// below the top an array of its values (`nulls`: every value null). Not JSON: "{}".
std::string wrong_typed_json(std::string_view document, bool nulls);

}  // namespace zarnik::test
