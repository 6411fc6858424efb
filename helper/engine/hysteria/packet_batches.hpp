#pragma once
// Packets waiting to leave one UDP socket, grouped for UDP_SEGMENT. The kernel cuts a batch
// every segment size and only the last piece may be shorter, so a batch holds packets of one
// size and ends at the first shorter one; a longer packet starts the next batch. Each packet has
// a place of its own in one buffer, so nothing written into a batch is overwritten before it
// left. Batches leave in order; one the socket could not take stays, with all after it, until
// the next transmit: nothing is dropped here.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zarnik::engine::hysteria {

class PacketBatches {
 public:
  // What the kernel takes in one send: 64 segments, and a datagram's length.
  static constexpr std::size_t kMaxSegments = 64;
  static constexpr std::size_t kMaxBatchBytes = 65000;

  struct Batch {
    std::size_t offset;
    std::size_t segment;  // every packet's size but the last one's
    std::size_t count;
    std::size_t bytes;
  };

  explicit PacketBatches(std::size_t capacity) : buf_(capacity) {}

  bool empty() const { return first_ == batches_.size(); }
  // Whether n more bytes fit behind what is held.
  bool room(std::size_t n) const { return used_ + n <= buf_.size(); }
  // Where the next packet is written, with room(n) for its n bytes checked first.
  std::uint8_t* tail() { return buf_.data() + used_; }
  // Takes the packet of n bytes just written at tail().
  void add(std::size_t n);
  // Whether the kernel splits batches (cleared when the socket's device cannot).
  bool segmenting() const { return gso_; }
  const std::vector<Batch>& held() const { return batches_; }

  // Sends what is held, oldest first, through send(data, bytes, segment) (segment 0: one
  // packet), which returns 0 or an errno value. Stops at the first error and returns it, keeping
  // the batch that failed and those after it; 0 once everything left.
  template <class Send>
  int transmit(Send&& send) {
    open_ = false;
    while (first_ < batches_.size()) {
      auto& b = batches_[first_];
      if (b.count > 1 && gso_) {
        int err = send(buf_.data() + b.offset, b.bytes, b.segment);
        // A device without segmentation offload refuses the whole batch; it goes one by one.
        if (err == EIO || err == EINVAL || err == EOPNOTSUPP) {
          gso_ = false;
          continue;
        }
        if (err) return err;
        ++first_;
        continue;
      }
      std::size_t n = b.count > 1 ? b.segment : b.bytes;
      int err = send(buf_.data() + b.offset, n, 0);
      if (err) return err;
      b.offset += n;
      b.bytes -= n;
      if (--b.count == 0) ++first_;
    }
    batches_.clear();
    first_ = 0;
    used_ = 0;
    return 0;
  }

 private:
  std::vector<std::uint8_t> buf_;
  std::vector<Batch> batches_;
  std::size_t first_ = 0;  // the oldest batch not yet sent
  std::size_t used_ = 0;
  bool open_ = false;  // the last batch takes more packets
  bool gso_ = true;
};

}  // namespace zarnik::engine::hysteria
