/*
 * Imports a subscription from a link: downloads its profiles, writes link and profiles to the
 * stored account, then copies them into the shared state. The task carries the session and refresh
 * generations it was started with, and a change in either makes it stop quietly. Storage is
 * written before the state, under the storage lock, so the state does not show an import that
 * failed to save.
 */
#include "service/coroutine_pragmas.hpp"
#include "features/subscription/subscription.hpp"

#include "service/profiles.hpp"
#include "core/journal.hpp"
#include "features/session/session.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>

namespace zarnik::subscription {
namespace {

// The answer can be outdated as soon as the lock is released. That is why it is asked again after
// each wait, and why the final write repeats the test under its own lock.
bool current(const StateHandle& state, std::uint64_t sg, std::uint64_t rg) {
  auto s = state->lock();
  return s->session_generation == sg && s->refresh_generation == rg && !s->closing;
}

std::uint64_t ms_since(Instant start) {
  const auto d = Clock::now() - start;
  // A negative difference becomes 0; cast to unsigned it would turn into a huge number.
  return d.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Downloads the profiles of a checked link and stores the link as the imported subscription.
// The link itself is never journaled: it grants access to the subscription.
boost::asio::awaitable<void> subscription_import_task(StateHandle state, std::uint64_t sg, std::uint64_t rg,
                                                      std::string link, std::string hwid) {
  const auto start = Clock::now();
  // Captures copies, so the check does not depend on the caller's variables while the download
  // holds it.
  api::StillWanted wanted = [state, sg, rg] { return current(state, sg, rg); };
  api::Result<ProfileList> fetched = api::plain_error("network_connection_prepare");
  // The link is passed without a move because it is stored further down; the hardware id is not
  // needed again.
  if (state->api) fetched = co_await api::fetch_profiles(*state->api, link, std::move(hwid), std::move(wanted));
  if (!current(state, sg, rg)) co_return;
  if (!fetched) {
    log_phase_failure("subscription", "subscription_import", fetched.error(), ms_since(start));
    finish_import_request(state, sg, rg, fetched.error().message);
    co_return;
  }

  auto storage = co_await state->storage_lock.lock();
  // Waiting for the storage lock may have taken long enough for a newer request or session to take
  // over.
  if (!current(state, sg, rg)) co_return;
  ProfileCache cache;
  cache.uri = link;
  cache.profiles = fetched.value();
  cache.fetched_at_ms = wall_clock_ms();
  const auto storage_error = update_stored_account(*state, [&](Secrets& copy) {
    store_fetched_profiles(copy, cache, std::nullopt);
    copy.imported_subscription = link;
  });
  if (storage_error) {
    // Nothing half-written: the stored record and the state keep what they had.
    storage.release();
    journal_log("subscription", "error", "subscription_import outcome=error error_class=storage");
    finish_import_request(state, sg, rg, *storage_error);
    co_return;
  }
  {
    auto s = state->lock();
    // The state was unlocked during the save, so the test is repeated under the lock that guards
    // the writes.
    if (s->session_generation == sg && s->refresh_generation == rg && !s->closing) {
      // The pings were measured for the previous link's profiles; importing the same link again
      // keeps them.
      if (s->subscription != link) s->pings.clear();
      s->imported_subscription = link;
      s->subscription = link;
      s->profiles = cache.profiles;
      // An empty list gets no time, so subscription_render shows no "last updated" text for it.
      s->profile_cache_time_ms = cache.profiles->empty() ? std::nullopt : std::optional(cache.fetched_at_ms);
    }
  }
  storage.release();
  journal_log("subscription", "info",
              fmt::format("subscription_import outcome=ok elapsed_ms={} profiles={}", ms_since(start),
                          cache.profiles->size()));
  finish_import_request(state, sg, rg, std::nullopt);
}

}  // namespace

// Link and id are moved into the coroutine's own parameters, so they live as long as the task.
void spawn_subscription_import(const StateHandle& state, std::uint64_t session_generation,
                               std::uint64_t refresh_generation, std::string link, std::string hwid) {
  boost::asio::co_spawn(state->executor,
                        subscription_import_task(state, session_generation, refresh_generation, std::move(link),
                                                 std::move(hwid)),
                        boost::asio::detached);
}

}  // namespace zarnik::subscription
