/*
 * Carries UDP flows over one QUIC connection. send splits a payload into datagrams on the shared
 * queue out_ and asks the link for a flush; received finds the session by its id, reassembles the
 * message and wakes the coroutine waiting in receive. A session stays in sessions_ until close or
 * end removes it, but its flow can hold it longer and still read what was queued. Both queues are
 * bounded and drop what does not fit.
 */
#include "engine/hysteria/udp_sessions.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace zarnik::engine::hysteria {
namespace {

constexpr std::size_t kUdpQueue = 128;        // datagrams waiting per UDP flow
constexpr std::size_t kDatagramQueue = 2048;  // datagrams waiting to go out

}  // namespace

std::shared_ptr<UdpSession> UdpSessions::open(std::string address) {
  if (link_.dead()) throw std::runtime_error("hysteria: " + link_.reason());
  auto s = std::make_shared<UdpSession>(ex_);
  s->id = next_session_++;
  s->address = std::move(address);
  sessions_[s->id] = s;
  link_.flows_changed();
  return s;
}

void UdpSessions::send(UdpSession& s, asio::const_buffer payload) {
  if (s.closed) throw std::runtime_error("hysteria: " + s.why);
  if (link_.dead()) throw std::runtime_error("hysteria: " + link_.reason());
  std::size_t room = link_.max_datagram();
  auto frags = fragment_udp(s.id, s.next_packet++, s.address,
                            {static_cast<const std::uint8_t*>(payload.data()), payload.size()}, room);
  // Packet ids run from 1 to 65535 and then start at 1 again; fragment_udp puts 0 on a message
  // that fits one datagram.
  if (s.next_packet == 0) s.next_packet = 1;
  if (frags.empty()) return;  // too large for 255 fragments: dropped like an oversized datagram
  while (out_.size() + frags.size() > kDatagramQueue && !out_.empty()) out_.pop_front();
  // The loop above made room by dropping the oldest: with 2047 queued and 3 fragments to add, two
  // go and the queue ends at 2048.
  for (auto& f : frags) out_.push_back(std::move(f));
  link_.schedule_flush();
}

asio::awaitable<std::size_t> UdpSessions::receive(std::shared_ptr<UdpSession> s, asio::mutable_buffer buf) {
  while (s->in.empty() && !s->closed && !link_.dead()) co_await s->sig.wait();
  // Messages queued before the end are still handed out; the error comes once the queue is empty.
  if (s->in.empty()) throw std::runtime_error("hysteria: " + (s->closed ? s->why : link_.reason()));
  auto d = std::move(s->in.front());
  s->in.pop_front();
  std::size_t n = std::min(buf.size(), d.size());
  std::memcpy(buf.data(), d.data(), n);
  co_return n;
}

void UdpSessions::close(UdpSession& s) {
  if (!s.closed) {
    s.closed = true;
    s.why = "closed";
  }
  sessions_.erase(s.id);  // the flow's close() tells the connection
}

// The session a datagram names in its first four bytes, if it is still open.
std::shared_ptr<UdpSession> UdpSessions::session_of(std::span<const std::uint8_t> d) const {
  if (d.size() < 4) return nullptr;
  std::uint32_t id = static_cast<std::uint32_t>(d[0]) << 24 | static_cast<std::uint32_t>(d[1]) << 16 |
                     static_cast<std::uint32_t>(d[2]) << 8 | d[3];
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second;
}

void UdpSessions::received(std::span<const std::uint8_t> d) {
  std::string why;
  auto m = parse_udp(d, why);
  // Looked up from the raw bytes, so a datagram that fails to parse still ends the session it
  // names.
  std::shared_ptr<UdpSession> s = session_of(d);
  if (!s) {
    if (!m) journal(link_.tagged(why + " (datagram dropped)"));
    return;  // a late answer to a flow that is gone
  }
  std::vector<std::uint8_t> out;
  if (m && s->defrag.add(*m, out, why) != Defragmenter::Result::bad) {
    // Nothing in `out` after one of several fragments means the rest is awaited; an empty message
    // in a single datagram is still queued.
    if (out.empty() && m->frag_count > 1) return;
    if (s->in.size() < kUdpQueue) s->in.push_back(std::move(out));
    s->sig.notify();
    return;
  }
  end(*s, why);
}

void UdpSessions::undeliverable(std::span<const std::uint8_t> d, const std::string& why) {
  if (auto s = session_of(d)) end(*s, why);
}

void UdpSessions::end(UdpSession& s, const std::string& why) {
  journal(link_.tagged(why + " (UDP flow ended)"));
  s.closed = true;
  s.why = why;
  s.sig.notify();
  // This may drop the last reference the map holds, so callers keep their own shared_ptr while `s`
  // is in use.
  sessions_.erase(s.id);  // the flow's close() tells the connection
}

void UdpSessions::wake_all() {
  for (auto& [id, s] : sessions_) s->sig.notify();
}

}  // namespace zarnik::engine::hysteria
