#include "hostile_answers.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <fstream>

namespace zarnik::test {
namespace {

namespace json = boost::json;
using Kind = HostileAnswers::Kind;

// The round over every request, whatever its path. An honest answer after every two or three
// others lets a client that retries get through now and then; a storm is four server errors in
// a row. Two honest answers in a row, after a hostile one, let through a request that another one
// has to follow (the account, then its profiles): a client that retries the first meets them.
constexpr std::array kRound{
    Kind::truncated,     Kind::oversized_declared, Kind::honest,        Kind::oversized_chunked, Kind::honest,
    Kind::honest,        Kind::wrong_types,        Kind::nulls,         Kind::honest,            Kind::deep_nesting,
    Kind::slow,          Kind::honest,             Kind::endless,       Kind::redirect_loop,     Kind::honest,
    Kind::redirect_away, Kind::redirect_plain,     Kind::honest,        Kind::server_error,      Kind::server_error,
    Kind::server_error_retry, Kind::server_error_retry,
};

constexpr std::uint64_t kOversized = 64u << 20;
constexpr std::size_t kDepth = 100000;

json::value twist(const json::value& v, bool nulls, bool top) {
  if (nulls && !top) return nullptr;
  switch (v.kind()) {
    case json::kind::object: {
      if (top) {
        json::object out;
        for (const auto& [k, x] : v.get_object()) out[k] = twist(x, nulls, false);
        return out;
      }
      json::array out;
      for (const auto& [k, x] : v.get_object()) out.push_back(twist(x, nulls, false));
      return out;
    }
    case json::kind::array: {
      json::array out;
      for (const auto& x : v.get_array()) out.push_back(twist(x, nulls, false));
      return out;
    }
    case json::kind::string: return static_cast<std::int64_t>(v.get_string().size());
    case json::kind::null: return "null";
    default: return json::string(json::serialize(v));
  }
}

Reply redirect(std::string location) {
  Reply r = Reply::json(302, "{}");
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

Reply server_error(unsigned status, const char* retry_after) {
  Reply r = Reply::json(status, R"({"error":"unavailable"})");
  if (retry_after) r.headers.emplace_back("Retry-After", retry_after);
  return r;
}

}  // namespace

std::string_view HostileAnswers::name(Kind k) {
  switch (k) {
    case Kind::honest: return "honest";
    case Kind::truncated: return "truncated";
    case Kind::oversized_declared: return "oversized_declared";
    case Kind::oversized_chunked: return "oversized_chunked";
    case Kind::wrong_types: return "wrong_types";
    case Kind::nulls: return "nulls";
    case Kind::deep_nesting: return "deep_nesting";
    case Kind::slow: return "slow";
    case Kind::endless: return "endless";
    case Kind::redirect_loop: return "redirect_loop";
    case Kind::redirect_away: return "redirect_away";
    case Kind::redirect_plain: return "redirect_plain";
    case Kind::server_error: return "server_error";
    case Kind::server_error_retry: return "server_error_retry";
  }
  return "?";
}

std::string wrong_typed_json(std::string_view document, bool nulls) {
  boost::system::error_code ec;
  const json::value v = json::parse(document, ec);
  if (ec) return "{}";
  return json::serialize(twist(v, nulls, true));
}

HostileAnswers::HostileAnswers(std::string other_host, std::filesystem::path tally_file)
    : other_host_(std::move(other_host)), tally_file_(std::move(tally_file)) {}

void HostileAnswers::install(FakeService& service) {
  service.filter([this](const RecordedRequest& r, Reply honest) { return answer(r, std::move(honest)); });
}

void HostileAnswers::start() { on_ = true; }

Reply HostileAnswers::answer(const RecordedRequest& request, Reply honest) {
  if (!on_) return honest;
  const std::string host = request.header("Host").value_or("?");
  const std::string key = host + " " + request.path;
  Kind kind;
  {
    std::lock_guard lock(m_);
    kind = kRound[answers_ % kRound.size()];
    ++asked_[key];
    // What went where, in order, for the reader of a failed run.
    std::printf("answer %u %s %s %s\n", answers_++, std::string(name(kind)).c_str(), host.c_str(), request.target.c_str());
    std::fflush(stdout);
    if (kind != Kind::honest) {
      ++kinds_[kind];
      ++hostile_by_path_[key];
    }
    if (!tally_file_.empty()) {
      std::filesystem::path next = tally_file_;
      next += ".next";
      std::ofstream(next) << tally();
      std::error_code ec;
      std::filesystem::rename(next, tally_file_, ec);
    }
  }
  switch (kind) {
    case Kind::honest: return honest;
    case Kind::truncated: {
      honest.framing = Reply::Framing::length;
      honest.cut_after = honest.body.size() / 2;
      return honest;
    }
    case Kind::oversized_declared:
    case Kind::oversized_chunked: {
      Reply r = Reply::json(200, R"({"padding":")");
      r.filler = kOversized;
      if (kind == Kind::oversized_chunked) r.framing = Reply::Framing::chunked;
      return r;
    }
    case Kind::wrong_types:
    case Kind::nulls: {
      Reply r = Reply::json(200, wrong_typed_json(honest.body, kind == Kind::nulls));
      return r;
    }
    case Kind::deep_nesting: return Reply::json(200, std::string(kDepth, '[') + std::string(kDepth, ']'));
    case Kind::slow: {
      honest.trickle = std::chrono::seconds(1);
      return honest;
    }
    case Kind::endless: {
      Reply r = Reply::json(200, "[");
      r.framing = Reply::Framing::chunked;
      r.filler = Reply::kEndless;
      return r;
    }
    case Kind::redirect_loop: return redirect(fmt::format("https://{}{}", host, request.target));
    case Kind::redirect_away: return redirect(fmt::format("https://{}{}", other_host_, request.target));
    case Kind::redirect_plain: return redirect(fmt::format("http://{}{}", host, request.target));
    case Kind::server_error: return server_error(503, nullptr);
    case Kind::server_error_retry: return server_error(502, "1");
  }
  return honest;
}

std::string HostileAnswers::tally() const {
  std::string out;
  for (const auto& [k, n] : kinds_) out += fmt::format("kind {} {}\n", name(k), n);
  for (const auto& [p, n] : asked_) {
    const auto h = hostile_by_path_.find(p);
    out += fmt::format("path {} {} of {}\n", p, h == hostile_by_path_.end() ? 0 : h->second, n);
  }
  return out;
}

}  // namespace zarnik::test
