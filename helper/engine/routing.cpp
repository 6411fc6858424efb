/*
 * Picks the outbound for a flow. Router::build turns the configured rules into domain and IP
 * matchers, and each rule's target into one number that stands for an outbound or a balancer.
 * Router::pick walks the rules in order, and choose resolves the target of the first match,
 * consulting probe results for the strategies that need them. The router keeps pointers into the
 * Config, which must outlive it and stay unchanged.
 */
#include "engine/routing.hpp"

#include <algorithm>
#include <random>

namespace zarnik::engine {
namespace {

// Taking unsigned char matters: tolower is undefined for negative values other than EOF.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Both ends of a range are inclusive, so a single port is a pair of equal numbers.
bool port_in(const std::vector<std::pair<std::uint16_t, std::uint16_t>>& ranges, std::uint16_t port) {
  return std::any_of(ranges.begin(), ranges.end(), [&](const auto& r) { return port >= r.first && port <= r.second; });
}

bool contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// The ranges behind "geoip:private", built in so that this entry needs no asset file. Every string
// must parse, as build_ip_matcher dereferences the result unchecked.
const char* const kPrivate[] = {
    "0.0.0.0/8",      "10.0.0.0/8",      "100.64.0.0/10",    "127.0.0.0/8",     "169.254.0.0/16",
    "172.16.0.0/12",  "192.0.0.0/24",    "192.0.2.0/24",     "192.88.99.0/24",  "192.168.0.0/16",
    "198.18.0.0/15",  "198.51.100.0/24", "203.0.113.0/24",   "224.0.0.0/4",     "240.0.0.0/4",
    "::/128",         "::1/128",         "fc00::/7",         "fe80::/10",       "ff00::/8"};

}  // namespace

void DomainMatcher::add_full(std::string value) { full_.insert(lower(value)); }
void DomainMatcher::add_suffix(std::string value) { suffix_.insert(lower(value)); }
void DomainMatcher::add_keyword(std::string value) { keywords_.push_back(lower(value)); }
// Throws on a pattern that does not compile. build_domain_matcher compiles patterns itself, to
// return an Error instead.
void DomainMatcher::add_regex(const std::string& pattern) {
  auto p = Pattern::compile(pattern, Pattern::Case::ignored);
  if (std::holds_alternative<Error>(p)) throw std::regex_error(std::regex_constants::error_complexity);
  add_regex(std::move(std::get<Pattern>(p)));
}

void DomainMatcher::add(std::string_view entry) {
  // Strips the prefix only when it matches, so a failed test leaves the entry intact for the next
  // one. An entry without a known prefix becomes a keyword.
  auto take = [&](std::string_view prefix) {
    if (entry.substr(0, prefix.size()) != prefix) return false;
    entry.remove_prefix(prefix.size());
    return true;
  };
  if (take("domain:"))
    add_suffix(std::string(entry));
  else if (take("full:"))
    add_full(std::string(entry));
  else if (take("regexp:"))
    add_regex(std::string(entry));
  else if (take("keyword:"))
    add_keyword(std::string(entry));
  else
    add_keyword(std::string(entry));
}

// Runs the set lookups first, then the keyword scans, then the regexes. An empty domain matches
// nothing, so a rule with domain conditions skips flows whose name is unknown.
bool DomainMatcher::matches(std::string_view domain) const {
  if (domain.empty()) return false;
  std::string d(domain);
  if (full_.count(d)) return true;
  if (!suffix_.empty()) {
    // Drops one leading label at a time: a.example.com is tried whole, then as example.com, then
    // as com. Suffixes thus match on label boundaries, and notexample.com does not match
    // example.com.
    std::string_view rest = d;
    while (true) {
      if (suffix_.count(std::string(rest))) return true;
      auto dot = rest.find('.');
      if (dot == std::string_view::npos) break;
      rest.remove_prefix(dot + 1);
    }
  }
  for (const auto& k : keywords_)
    if (d.find(k) != std::string::npos) return true;
  // One budget for the whole check: a pattern that backtracks without end costs a flow a moment.
  MatchBudget budget;
  return std::any_of(regexes_.begin(), regexes_.end(), [&](const Pattern& p) { return p.search(d, budget); });
}

bool IpMatcher::matches(const Address& a) const {
  Address probe = a;
  // An IPv4-mapped IPv6 address matches IPv4 entries.
  static const std::uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (a.v6 && std::equal(mapped, mapped + 12, a.bytes.begin())) {
    probe.v6 = false;
    std::copy(a.bytes.begin() + 12, a.bytes.end(), probe.bytes.begin());
    std::fill(probe.bytes.begin() + 4, probe.bytes.end(), 0);
  }
  return std::any_of(prefixes_.begin(), prefixes_.end(), [&](const Prefix& p) { return p.contains(probe); });
}

std::variant<DomainMatcher, Error> build_domain_matcher(const std::vector<std::string>& entries,
                                                        const std::string& asset_dir) {
  DomainMatcher m;
  for (const auto& e : entries) {
    if (e.rfind("geosite:", 0) == 0) {
      auto r = load_geo(asset_dir, "geosite", e.substr(8), &m, nullptr);
      if (auto* err = std::get_if<Error>(&r)) return *err;
    } else if (e.rfind("regexp:", 0) == 0) {
      auto p = Pattern::compile(std::string_view(e).substr(7), Pattern::Case::ignored);
      if (auto* err = std::get_if<Error>(&p)) return Error{"domain rule: " + err->message};
      m.add_regex(std::move(std::get<Pattern>(p)));
    } else {
      m.add(e);
    }
  }
  return m;
}

std::variant<IpMatcher, Error> build_ip_matcher(const std::vector<std::string>& entries, const std::string& asset_dir) {
  IpMatcher m;
  for (const auto& e : entries) {
    // Has to come before the general "geoip:" test, which would look for the list in the asset
    // directory.
    if (e == "geoip:private") {
      for (auto p : kPrivate) m.add(*Prefix::parse(p));
    } else if (e.rfind("geoip:", 0) == 0) {
      auto r = load_geo(asset_dir, "geoip", e.substr(6), nullptr, &m);
      if (auto* err = std::get_if<Error>(&r)) return *err;
    } else {
      auto p = Prefix::parse(e);
      if (!p) return Error{"bad ip entry \"" + e + "\""};
      m.add(*p);
    }
  }
  return m;
}

std::variant<std::unique_ptr<Router>, Error> Router::build(const Config& config, const std::string& asset_dir) {
  auto r = std::unique_ptr<Router>(new Router);
  r->config_ = &config;
  auto outbound_index = [&](const std::string& tag) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < config.outbounds.size(); ++i)
      if (config.outbounds[i].tag == tag) return i;
    return std::nullopt;
  };
  for (const auto& bc : config.balancers) {
    auto b = std::make_unique<Balancer>();
    // Members are outbounds whose tag starts with a selector. The break adds an outbound once even
    // if several selectors match it, which keeps the choice between members even.
    for (std::size_t i = 0; i < config.outbounds.size(); ++i) {
      const auto& tag = config.outbounds[i].tag;
      if (tag.empty()) continue;
      for (const auto& prefix : bc.selector)
        if (tag.rfind(prefix, 0) == 0) {
          b->members.push_back(i);
          break;
        }
    }
    if (!bc.fallback_tag.empty()) b->fallback = outbound_index(bc.fallback_tag);
    // Guarantees that choose has a member or a fallback to return.
    if (b->members.empty() && !b->fallback) return Error{"balancer \"" + bc.tag + "\" selects no outbound"};
    b->cfg = &bc;
    for (auto m : b->members) {
      // The first matching cost wins and 1 is the default. One cost is pushed per member, so costs
      // and members share their indices.
      double cost = 1;
      const auto& tag = config.outbounds[m].tag;
      for (const auto& c : bc.costs) {
        MatchBudget budget;
        bool hit = c.pattern ? c.pattern->search(tag, budget) : !c.regexp && tag == c.match;
        if (hit) {
          cost = c.value;
          break;
        }
      }
      b->costs.push_back(cost);
    }
    r->balancers_.push_back(std::move(b));
  }
  for (const auto& rc : config.rules) {
    Rule rule;
    rule.cfg = &rc;
    auto dm = build_domain_matcher(rc.domains, asset_dir);
    if (auto* e = std::get_if<Error>(&dm)) return *e;
    rule.domains = std::move(std::get<DomainMatcher>(dm));
    rule.has_domain = !rc.domains.empty();
    auto im = build_ip_matcher(rc.ips, asset_dir);
    if (auto* e = std::get_if<Error>(&im)) return *e;
    rule.ips = std::move(std::get<IpMatcher>(im));
    rule.has_ip = !rc.ips.empty();
    auto sm = build_ip_matcher(rc.source_ips, asset_dir);
    if (auto* e = std::get_if<Error>(&sm)) return *e;
    rule.source_ips = std::move(std::get<IpMatcher>(sm));
    rule.has_source = !rc.source_ips.empty();
    // Outbounds and balancers share one numbering: with 3 outbounds, targets 0 to 2 are outbounds
    // and 3 is the first balancer. The tags must exist in the config, as neither lookup handles a
    // missing one. Rules and targets are pushed together, so pick can use one index for both.
    if (!rc.outbound_tag.empty()) {
      r->rule_target_.push_back(*outbound_index(rc.outbound_tag));
    } else {
      std::size_t bi = 0;
      while (config.balancers[bi].tag != rc.balancer_tag) ++bi;
      r->rule_target_.push_back(config.outbounds.size() + bi);
    }
    r->rules_.push_back(std::move(rule));
  }
  return r;
}

// Turns a target into an outbound index. Targets past the outbounds select a balancer, relying on
// balancers_ having the order of config.balancers.
std::size_t Router::choose(std::size_t target) const {
  std::size_t n = config_->outbounds.size();
  if (target < n) return target;
  const Balancer& b = *balancers_[target - n];
  if (b.members.empty()) return *b.fallback;
  using S = BalancerConfig::Strategy;
  if (b.cfg->strategy == S::least_ping || b.cfg->strategy == S::least_load) {
    if (auto pick = by_probes(b)) return *pick;
    // Nothing probed alive: the fallback when there is one, else any member.
    if (b.fallback) return *b.fallback;
  }
  unsigned k;
  if (b.cfg->strategy == S::round_robin) {
    // Relaxed order is enough, because the counter publishes no other data. With 3 members, counts
    // 0 to 3 give members 0, 1, 2 and 0 again.
    k = b.next.fetch_add(1, std::memory_order_relaxed);
  } else {
    thread_local std::minstd_rand rng{std::random_device{}()};
    k = static_cast<unsigned>(rng());
  }
  return b.members[k % b.members.size()];
}

// Ranks the members that probes report alive and returns nothing when none qualifies. Least ping
// takes the lowest average; least load picks at random among the best few, which spreads flows
// over them.
std::optional<std::size_t> Router::by_probes(const Balancer& b) const {
  struct Candidate {
    std::size_t outbound;
    double score, average;
  };
  const BalancerConfig& cfg = *b.cfg;
  bool least_load = cfg.strategy == BalancerConfig::Strategy::least_load;
  std::vector<Candidate> alive;
  for (std::size_t i = 0; i < b.members.size(); ++i) {
    auto h = observations_->health(b.members[i]);
    if (!h || !h->alive) continue;
    if (least_load) {
      // The limit applies to the measured average, before the cost is multiplied in. A max_rtt of
      // zero turns the check off, as a zero tolerance does for the next one.
      if (cfg.max_rtt.count() > 0 && h->average_ms > static_cast<double>(cfg.max_rtt.count())) continue;
      // Tolerance is a share of failed probes: 1 failure in 10 samples is 0.1 and exceeds a
      // tolerance of 0.05.
      if (cfg.tolerance > 0 &&
          static_cast<double>(h->failures) / static_cast<double>(h->samples) > cfg.tolerance)
        continue;
      // The steadiest first (deviation, weighted by the member's cost), then the quickest.
      alive.push_back({b.members[i], h->deviation_ms * b.costs[i], h->average_ms * b.costs[i]});
    } else {
      alive.push_back({b.members[i], h->average_ms, h->average_ms});
    }
  }
  if (alive.empty()) return std::nullopt;
  std::sort(alive.begin(), alive.end(), [](const Candidate& x, const Candidate& y) {
    return x.score != y.score ? x.score < y.score : x.average < y.average;
  });
  if (!least_load) return alive.front().outbound;
  // Without a baseline that suffices, the best `expected` members are used, or all when fewer are
  // alive.
  std::size_t take = std::min(cfg.expected, alive.size());
  // Baselines: the members under the smallest step that holds enough of them.
  for (auto base : cfg.baselines) {
    auto under = static_cast<std::size_t>(std::count_if(alive.begin(), alive.end(), [&](const Candidate& c) {
      return c.score <= static_cast<double>(base.count());
    }));
    if (under >= cfg.expected) {
      take = under;
      break;
    }
  }
  thread_local std::minstd_rand rng{std::random_device{}()};
  // The sort put the best members first, so the first `take` entries are the ones to draw from.
  return alive[static_cast<std::size_t>(rng()) % take].outbound;
}

// The first rule whose conditions all hold decides, so rule order matters. A condition left unset
// is skipped, while an IP condition fails when the flow has no such address. When no rule matches,
// the first outbound is used.
std::size_t Router::pick(const RouteQuery& q) const {
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    const Rule& r = rules_[i];
    const RuleConfig& c = *r.cfg;
    if (c.network_set && !(q.udp ? c.udp : c.tcp)) continue;
    if (!c.inbound_tags.empty() && !contains(c.inbound_tags, q.inbound_tag)) continue;
    if (!c.protocols.empty() && !contains(c.protocols, q.protocol)) continue;
    if (!c.ports.empty() && !port_in(c.ports, q.dst_port)) continue;
    if (!c.source_ports.empty() && !port_in(c.source_ports, q.src_port)) continue;
    if (r.has_domain && !r.domains.matches(q.domain)) continue;
    if (r.has_ip && !(q.dst_ip && r.ips.matches(*q.dst_ip))) continue;
    if (r.has_source && !(q.src_ip && r.source_ips.matches(*q.src_ip))) continue;
    return choose(rule_target_[i]);
  }
  return 0;
}

}  // namespace zarnik::engine
