/*
 * Decides for each packet just written at the tail whether it joins the last batch or starts a new
 * one.
 */
#include "engine/hysteria/packet_batches.hpp"

namespace zarnik::engine::hysteria {

void PacketBatches::add(std::size_t n) {
  if (n == 0) return;
  if (open_ && n <= batches_.back().segment) {
    auto& b = batches_.back();
    b.count += 1;
    b.bytes += n;
    // Only the last piece may be shorter.
    if (n < b.segment) open_ = false;
  } else {
    batches_.push_back({used_, n, 1, n});
    open_ = true;
  }
  used_ += n;
  auto& b = batches_.back();
  // Closes the batch early when another full segment would overrun the limits.
  if (b.count >= kMaxSegments || b.bytes + b.segment > kMaxBatchBytes) open_ = false;
}

}  // namespace zarnik::engine::hysteria
