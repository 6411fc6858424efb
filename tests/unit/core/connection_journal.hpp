#pragma once
// The journal lines written since a watch was made, as "category level event" texts with the
// elapsed milliseconds folded to N, so that tests can compare whole sequences.
#include "core/journal.hpp"

#include <atomic>
#include <regex>
#include <string>
#include <vector>

namespace zarnik::testing {

class JournalWatch {
 public:
  JournalWatch() : mark_("journal_watch n" + std::to_string(next()++)) {
    journal_log("app", "info", mark_);
  }

  // Lines of the given categories ("" for all) after the mark, oldest first.
  std::vector<std::string> lines(const std::string& category = "") const {
    const auto all = journal_snapshot();
    std::size_t from = 0;
    for (std::size_t i = 0; i < all.size(); ++i)
      if (all[i].event == mark_) from = i + 1;
    static const std::regex elapsed("elapsed_ms=[0-9]+");
    std::vector<std::string> out;
    for (std::size_t i = from; i < all.size(); ++i) {
      if (!category.empty() && all[i].category != category) continue;
      out.push_back(all[i].category + " " + all[i].level + " " +
                    std::regex_replace(all[i].event, elapsed, "elapsed_ms=N"));
    }
    return out;
  }

 private:
  static std::atomic<int>& next() {
    static std::atomic<int> n{0};
    return n;
  }
  std::string mark_;
};

}  // namespace zarnik::testing
