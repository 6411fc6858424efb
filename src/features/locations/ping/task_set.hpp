#pragma once
// A set of child tasks that run on one strand: results are collected in the order the tasks
// finish, and aborting the set cancels every task still running. The owner must run on the
// same strand and call abort() before it goes away (see AbortOnExit).
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <optional>

namespace zarnik::ping {

template <class T>
class TaskSet : public std::enable_shared_from_this<TaskSet<T>> {
 public:
  struct Done {
    std::size_t index = 0;
    std::exception_ptr error;  // set when the task ended abnormally
    T value{};
  };

  explicit TaskSet(boost::asio::any_io_executor strand) : ex_(strand), wake_(strand) {}

  static std::shared_ptr<TaskSet> make(boost::asio::any_io_executor strand) {
    return std::make_shared<TaskSet>(strand);
  }

  std::size_t spawn(boost::asio::awaitable<T> task) {
    const std::size_t index = next_index_++;
    auto sig = std::make_shared<boost::asio::cancellation_signal>();
    signals_.emplace(index, sig);
    ++running_;
    boost::asio::co_spawn(
        ex_, std::move(task),
        boost::asio::bind_cancellation_slot(
            sig->slot(), [self = this->shared_from_this(), index](std::exception_ptr e, T v) {
              self->signals_.erase(index);
              --self->running_;
              self->done_.push_back(Done{index, e, std::move(v)});
              self->wake_.cancel();
            }));
    return index;
  }

  // The next finished task; nothing once every task has been collected. Throws when the
  // awaiting task itself is cancelled.
  boost::asio::awaitable<std::optional<Done>> next() {
    for (;;) {
      if (!done_.empty()) {
        Done d = std::move(done_.front());
        done_.pop_front();
        co_return d;
      }
      if (running_ == 0) co_return std::nullopt;
      wake_.expires_at(boost::asio::steady_timer::time_point::max());
      co_await wake_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
      auto cs = co_await boost::asio::this_coro::cancellation_state;
      if (cs.cancelled() != boost::asio::cancellation_type::none)
        throw boost::system::system_error(boost::asio::error::operation_aborted);
    }
  }

  void abort() {
    auto sigs = signals_;
    for (auto& [i, s] : sigs) s->emit(boost::asio::cancellation_type::terminal);
  }

  std::size_t running() const { return running_; }

 private:
  boost::asio::any_io_executor ex_;
  boost::asio::steady_timer wake_;
  std::map<std::size_t, std::shared_ptr<boost::asio::cancellation_signal>> signals_;
  std::deque<Done> done_;
  std::size_t running_ = 0;
  std::size_t next_index_ = 0;
};

// Aborts a set's remaining tasks when the owning task leaves its scope (also by exception).
template <class T>
struct AbortOnExit {
  std::shared_ptr<TaskSet<T>> set;
  ~AbortOnExit() {
    if (set) set->abort();
  }
};

}  // namespace zarnik::ping
