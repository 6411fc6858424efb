#pragma once
// The worker starts without its TUN device and answer pipe: a process of the same user could
// copy them out of it until it has hardened. It asks for them on a socket pair once it is not
// dumpable; the supervisor checks who asks and hands both over (SCM_RIGHTS) on a socket the
// worker made after hardening, which nobody else can hold.
#include <sys/types.h>

#include <span>
#include <vector>

#include "base/failure.hpp"
#include "unique_fd.hpp"

namespace zarnik::helper {

// Supervisor side. Makes the pair: `supervisor_end` (credentials of senders are passed) and
// `worker_end` for the worker's descriptor 3. Both closed on exec.
Status make_handover_channel(UniqueFd* supervisor_end, UniqueFd* worker_end);
// Takes one request from `channel` and answers it with the TUN device's queues `tun_fds` and
// `answer_fd`, when the request came from `worker` running as `uid`, and the worker is not
// dumpable and not traced. The answer carries the first queue, the answer pipe, then the others.
Status hand_over(int channel, pid_t worker, uid_t uid, std::span<const int> tun_fds, int answer_fd);

// Where the worker puts the device's queues: descriptors 3, 4, ... (3 is where the hand-over
// channel was).
std::vector<int> worker_tun_fds(std::size_t queues);

// Worker side, after hardening: asks on `channel` and puts the device's queues on `tun_targets`
// (as many as the answer must carry) and the answer pipe on `answer_target` (dup2; `channel` may
// be one of the targets).
Status take_over(int channel, std::span<const int> tun_targets, int answer_target);

}  // namespace zarnik::helper
