// The helper's line protocol: the first line of its input (the profile), the stop request
// after it, and the worker's one-object answer.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "supervisor/protocol.hpp"
#include "unique_fd.hpp"

using namespace zarnik::helper;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  bool complete = false;
  (void)decode_status(bytes, &complete);

  const zarnik::UniqueFd input(::memfd_create("helper-input", MFD_CLOEXEC));
  if (!input) return 0;
  const int fd = input.get();
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::lseek(fd, 0, SEEK_SET);
  auto slot = std::make_shared<Slot<Input>>();
  auto stop = Context::root();
  // A regular file ends after its bytes, so the reader returns once it has seen the end.
  read_input(fd, slot, stop);
  auto got = slot->peek();
  if (!got || (got->profile.has_value() == got->error.has_value())) __builtin_trap();
  if (got->profile && got->profile->find('\n') != std::string::npos) __builtin_trap();
  return 0;
}
