#pragma once
// Rule matching: the first rule whose every condition holds names the outbound or balancer.
#include <atomic>
#include <memory>
#include <optional>
#include <regex>  // std::regex_error, thrown for a pattern that does not compile
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "engine/config.hpp"
#include "engine/observatory.hpp"
#include "engine/routing_pattern.hpp"

namespace zarnik::engine {

// A set of domain patterns in the usual forms.
class DomainMatcher {
 public:
  void add(std::string_view type_and_value);  // "domain:", "full:", "regexp:", "keyword:", plain
  void add_full(std::string value);
  void add_suffix(std::string value);
  void add_keyword(std::string value);
  // Throws std::regex_error when the pattern is refused.
  void add_regex(const std::string& pattern);
  void add_regex(Pattern pattern) { regexes_.push_back(std::move(pattern)); }
  bool matches(std::string_view domain) const;  // domain in lower case
  bool empty() const { return full_.empty() && suffix_.empty() && keywords_.empty() && regexes_.empty(); }

 private:
  std::unordered_set<std::string> full_, suffix_;
  std::vector<std::string> keywords_;
  std::vector<Pattern> regexes_;
};

class IpMatcher {
 public:
  void add(const Prefix& p) { prefixes_.push_back(p); }
  bool matches(const Address& a) const;
  bool empty() const { return prefixes_.empty(); }

 private:
  std::vector<Prefix> prefixes_;
};

struct RouteQuery {
  std::string inbound_tag;
  bool udp = false;
  std::optional<Address> dst_ip;
  std::uint16_t dst_port = 0;
  std::string domain;  // lower case, empty when unknown
  std::optional<Address> src_ip;
  std::uint16_t src_port = 0;
  std::string protocol;  // sniffed: "http", "tls", "quic"
};

// Reads the geo codes the rules name from the asset folder; fails for a code no file holds.
std::variant<std::monostate, Error> load_geo(const std::string& asset_dir, const std::string& kind,
                                             const std::string& code, DomainMatcher* domains, IpMatcher* ips);

class Router {
 public:
  static std::variant<std::unique_ptr<Router>, Error> build(const Config& config, const std::string& asset_dir);
  // Index into config.outbounds.
  std::size_t pick(const RouteQuery& q) const;
  // For the DNS module: does a server's "domains" list match?
  const Config& config() const { return *config_; }
  // Filled by the observatories, read by leastPing and leastLoad balancers.
  Observations& observations() const { return *observations_; }

 private:
  struct Rule {
    DomainMatcher domains;
    IpMatcher ips, source_ips;
    bool has_domain = false, has_ip = false, has_source = false;
    const RuleConfig* cfg = nullptr;
  };
  struct Balancer {
    std::vector<std::size_t> members;
    std::vector<double> costs;  // per member
    std::optional<std::size_t> fallback;
    const BalancerConfig* cfg = nullptr;
    mutable std::atomic<unsigned> next{0};
  };
  std::optional<std::size_t> by_probes(const Balancer& b) const;
  const Config* config_ = nullptr;
  std::vector<Rule> rules_;
  std::vector<std::unique_ptr<Balancer>> balancers_;
  std::vector<std::size_t> rule_target_;  // outbound index, or balancers_ index + outbounds.size()
  std::shared_ptr<Observations> observations_ = std::make_shared<Observations>();
  std::size_t choose(std::size_t target) const;
};

// Builds a matcher for a list of domain entries (geosite codes read from the asset folder).
std::variant<DomainMatcher, Error> build_domain_matcher(const std::vector<std::string>& entries,
                                                        const std::string& asset_dir);
std::variant<IpMatcher, Error> build_ip_matcher(const std::vector<std::string>& entries, const std::string& asset_dir);

}  // namespace zarnik::engine
