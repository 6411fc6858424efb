#include "supervisor/supervisor.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <utility>
#include <vector>

#include "base/inherited.hpp"
#include "base/thread.hpp"
#include "engine/engine.hpp"
#include "network/traffic_proof.hpp"
#include "network/tunnel_network.hpp"
#include "supervisor/handover.hpp"
#include "supervisor/protocol.hpp"
#include "supervisor/worker_program.hpp"
#include "unique_fd.hpp"

namespace zarnik::helper {
namespace {

// An unsigned 32-bit decimal that prints back exactly as given, neither 0 nor 4294967295.
std::optional<std::uint32_t> canonical_id(std::string_view text) {
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (v == 0 || v == 4294967295u) return std::nullopt;
  if (std::to_string(v) != text) return std::nullopt;
  return v;
}

struct Worker {
  Child child;
  std::shared_ptr<Slot<std::string>> answer = std::make_shared<Slot<std::string>>();
  std::shared_ptr<Slot<int>> exit = std::make_shared<Slot<int>>();
};

// Reads the answer, then waits for the worker's exit; the only reader and waiter of the worker.
// The pipe is polled together with the worker's pidfd: another process may hold the pipe's
// write end, so its end is not the worker's end. `pidfd` is the relay's own copy. Both
// descriptors are the relay's to close.
void relay(int pipe_fd, pid_t pid, int pidfd, std::shared_ptr<Slot<std::string>> answer,
           std::shared_ptr<Slot<int>> exit) {
  UniqueFd pipe(pipe_fd), own_pidfd(pidfd);
  std::string got;
  char buf[kMaxWorkerAnswer];
  bool complete = false, ended = false;
  fcntl(pipe_fd, F_SETFL, fcntl(pipe_fd, F_GETFL) | O_NONBLOCK);
  // Reads what the pipe holds now; false at its end or once the answer is complete.
  auto drain = [&] {
    while (got.size() < kMaxWorkerAnswer) {
      ssize_t n = ::read(pipe_fd, buf, kMaxWorkerAnswer - got.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return true;
      if (n <= 0) return false;
      got.append(buf, static_cast<std::size_t>(n));
      decode_status(got, &complete);
      if (complete) return false;
    }
    return false;
  };
  while (!ended) {
    pollfd p[2] = {{pipe_fd, POLLIN, 0}, {pidfd, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[0].revents && !drain()) break;
    // The worker is gone: what it wrote is in the pipe already; nothing later counts.
    if (p[1].revents) {
      if (!(p[0].revents)) drain();
      ended = true;
    }
  }
  answer->put(decode_status(got));
  pipe.reset();
  for (pollfd p{pidfd, POLLIN, 0}; !ended;) {
    if (::poll(&p, 1, -1) > 0) ended = true;
    else if (errno != EINTR) break;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  own_pidfd.reset();
  exit->put(status);
  exit->close();
}

// Waits on the worker's pidfd for its exit, at most `limit`; then a moment for the relay to
// reap it, so that no zombie outlives the helper.
bool wait_exit(const Worker& w, milliseconds limit) {
  auto ctx = Context::root()->child(limit);
  if (wait_readable(*ctx, {w.exit->fd(), w.child.pidfd.get()}) < 0) return false;
  auto reap = Context::root()->child(kRelayReapLimit);
  wait_readable(*reap, {w.exit->fd()});
  return true;
}

// Bounded on both sides of the kill: a worker the kernel cannot end at once must not keep the
// root helper alive.
void stop_worker(Worker& w) {
  if (w.exit->ready()) return;
  signal_child(w.child, SIGTERM);
  if (wait_exit(w, kWorkerTermGrace)) return;
  signal_child(w.child, SIGKILL);
  wait_exit(w, kWorkerKillLimit);
}

UniqueFd make_profile_input(const std::string& profile) {
  UniqueFd fd(memfd_create("profile", MFD_CLOEXEC));
  if (!fd) return fd;
  std::string_view rest = profile;
  while (!rest.empty()) {
    ssize_t n = ::write(fd.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return UniqueFd();
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (lseek(fd.get(), 0, SEEK_SET) != 0) return UniqueFd();
  return fd;
}

// The worker ran into the limit `resource` it was given.
Failure worker_limit_failure(int resource) {
  rlim_t allowed = RLIM_INFINITY;
  for (const auto& l : worker_limits())
    if (l.resource == resource) allowed = l.value.rlim_cur;
  return limit_failure(resource, allowed);
}

}  // namespace

Result<Credentials> caller_credentials(const char* value) {
  auto uid = canonical_id(value ? value : "");
  if (!uid) return helper_error(Code::regular_session);
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  int rc;
  while ((rc = getpwuid_r(*uid, &pw, buf.data(), buf.size(), &found)) == ERANGE && buf.size() < (1u << 20))
    buf.resize(buf.size() * 2);
  if (rc != 0 || !found) return helper_error(Code::user_missing);
  auto gid = canonical_id(std::to_string(pw.pw_gid));
  if (!gid) return helper_error(Code::regular_user);
  return Credentials{*uid, *gid};
}

Failure supervise(const std::shared_ptr<Context>& stop, int in_fd, int out_fd) {
  auto creds = caller_credentials(std::getenv("PKEXEC_UID"));
  if (!creds) return creds.error();

  auto run = stop->child();
  auto input = std::make_shared<Slot<Input>>();
  auto reader = [in_fd, input, run] { read_input(in_fd, input, run); };
  // Short of memory before the hand-over: reported like a reader that could not start.
  auto reader_failed = [input, run] {
    if (!input->put(Input{std::nullopt, short_of_resources(plain("the input reader failed"))})) run->cancel();
  };
  if (auto st = start_thread(reader, reader_failed)) return short_of_resources(*st);
  if (wait_readable(*stop, {input->fd()}) < 0) return stop->reason();
  Input got = *input->peek();
  if (got.error) return *got.error;

  // One queue for each of the engine's loops.
  auto opened = open_network(engine::loop_count());
  if (!opened) return helper_error(Code::interface_failed, opened.error());
  TunnelNetwork& network = *opened;
  std::optional<Worker> worker;
  // What runs on every return from here, last scheduled first.
  struct Teardown {
    TunnelNetwork& network;
    std::optional<Worker>& worker;
    Context& run;
    UniqueFd program;     // the worker's program file, checked and run from this descriptor
    UniqueFd channel;     // the supervisor's end of the hand-over channel
    UniqueFd answer_end;  // the write end of the answer pipe, until the worker has it
    ~Teardown() {
      // Closed first: a worker still waiting on the channel sees it end.
      program.reset();
      channel.reset();
      answer_end.reset();
      if (worker) {
        network.close();
        stop_worker(*worker);
        release_child(worker->child);
      }
      network.close();
      run.cancel();
    }
  } teardown{network, worker, *run};

  if (run->done()) return run->reason();

  // The file checked is the file run: a readable program would leave the worker traceable
  // by the user until it hardens.
  auto program = open_worker_program(kWorkerPath);
  if (!program) return program.error();
  teardown.program = std::move(*program);

  SpawnRequest req;
  req.path = kWorkerPath;
  req.exec_fd = teardown.program.get();
  req.args = {"--worker"};
  req.cwd = "/";
  req.env = {"PATH=/usr/sbin:/usr/bin", std::string(engine::kAssetDirEnv) + "=/usr/lib/zarnik-vpn",
              std::string(engine::kTunFdEnv) + "=" + engine::tun_fd_list(worker_tun_fds(network.queues().size())),
              "ZARNIK_BOOTSTRAP_DNS=" + network.bootstrap_dns()};
  req.creds = *creds;
  // The user's own limits, not the ones the helper lifted for itself.
  req.limits = worker_limits();

  // The worker gets the device and its answer pipe only once it asks for them, hardened.
  UniqueFd& channel = teardown.channel;
  UniqueFd worker_channel;
  int out_pipe[2] = {-1, -1};
  UniqueFd profile_fd = make_profile_input(*got.profile);
  const bool prepared = profile_fd && !make_handover_channel(&channel, &worker_channel) &&
                        pipe2(out_pipe, O_CLOEXEC) == 0;
  UniqueFd answer_read(out_pipe[0]);
  teardown.answer_end.reset(out_pipe[1]);
  if (!prepared) return helper_error(Code::core_prepare_failed);
  req.stdin_fd = profile_fd.get();
  req.fd3 = worker_channel.get();
  auto started = spawn(req);
  // Only the worker holds these now: its end closes the channel.
  profile_fd.reset();
  worker_channel.reset();
  if (!started)
    return started.error().error == EAGAIN ? worker_limit_failure(RLIMIT_NPROC) : helper_error(Code::core_start_failed);
  worker.emplace();
  worker->child = std::move(started.value());
  UniqueFd relay_pidfd(fcntl(worker->child.pidfd.get(), F_DUPFD_CLOEXEC, 0));
  if (!relay_pidfd) return helper_error(Code::core_start_failed);
  auto relay_run = [pipe_fd = answer_read.get(), pid = worker->child.pid, pidfd = relay_pidfd.get(),
                    answer = worker->answer, exit = worker->exit] { relay(pipe_fd, pid, pidfd, answer, exit); };
  // A relay that fails before the answer leaves an empty one; the worker is then stopped
  // through its pidfd.
  if (auto st = start_thread(relay_run, [answer = worker->answer] { answer->put(std::string()); }))
    return short_of_resources(*st);
  // The relay closes both from here.
  static_cast<void>(answer_read.release());
  static_cast<void>(relay_pidfd.release());

  {
    auto wait = run->child(kWorkerAnswerLimit);
    for (;;) {
      int which = channel ? wait_readable(*wait, {worker->answer->fd(), channel.get()})
                          : wait_readable(*wait, {worker->answer->fd()});
      if (which < 0) {
        if (run->done()) return run->reason();
        return helper_error(Code::core_start_timeout);
      }
      if (which == 0) break;
      // A worker that crashed before asking ends here too: its side of the channel closed.
      if (hand_over(channel.get(), worker->child.pid, creds->uid, network.queues(), teardown.answer_end.get()))
        return helper_error(Code::core_tunnel_failed);
      channel.reset();
      teardown.answer_end.reset();  // the worker's copy is the only one now
    }
  }
  std::string answer = *worker->answer->peek();
  if (answer == worker_status::invalid_profile) return helper_error(Code::profile_unsupported);
  if (int limit = status_limit(answer); limit >= 0) return worker_limit_failure(limit);
  if (answer != worker_status::ready) return helper_error(Code::core_tunnel_failed);

  if (auto st = network.activate(*run)) {
    if (st->stop) return *st;
    return helper_error(Code::network_config_failed, *st);
  }
  auto ms = wait_for_traffic(*run, worker->exit, network.link().index);
  if (!ms) {
    if (run->done()) return run->reason();
    if (ms.error().resource) return short_of_resources(ms.error());
    return helper_error(Code::server_unreachable);
  }
  // A caller that does not read must not hold the routes and DNS up: the line is dropped
  // after its limit, or at the stop, and the run ends.
  const auto connected = encode_event(Event{std::string(helper_protocol::status::connected), {}, {}, *ms});
  if (auto st = write_line(*run->child(kReplyWriteLimit), out_fd, connected)) return *st;

  if (wait_readable(*run, {worker->exit->fd()}) < 0) return run->reason();
  return helper_error(Code::disconnected);
}

}  // namespace zarnik::helper
