// The handoff that carries a Hysteria 2 flow's data between its loop and the QUIC loop. Both
// loops are polled from the test's thread, so every step is decided, none is timed.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "engine/config.hpp"
#include "engine/hysteria/handoff.hpp"
#include "engine/hysteria/link.hpp"
#include "engine/routing.hpp"

namespace zarnik::engine {
namespace {

using hysteria::Handoff;

constexpr std::size_t kBound = 64 * 1024;
constexpr std::size_t kChunk = 4096;

class HandoffTest : public ::testing::Test {
 protected:
  HandoffTest() {
    auto cfg = std::make_shared<Config>();
    auto router = Router::build(*cfg, "/nonexistent-assets");
    engine_ = std::make_unique<Engine>(cfg, std::move(std::get<std::unique_ptr<Router>>(router)), "/nonexistent-assets", 1);
    h_ = std::make_shared<Handoff>(*engine_, reader_.get_executor(), writer_.get_executor(), kBound);
  }
  // Chunk i is filled with the byte i.
  static asio::awaitable<void> write_chunks(std::shared_ptr<Handoff> h, int count, std::size_t* written) {
    for (int i = 0; i < count; ++i) {
      std::vector<std::uint8_t> chunk(kChunk, static_cast<std::uint8_t>(i));
      co_await h->write(std::move(chunk));
      *written += kChunk;
    }
    h->finish();
  }
  static asio::awaitable<void> read_all(std::shared_ptr<Handoff> h, std::vector<std::uint8_t>* got) {
    std::vector<std::uint8_t> buf(100'000);
    while (true) {
      co_await h->wait_readable();
      auto n = h->read(asio::buffer(buf));
      if (n == 0) co_return;
      got->insert(got->end(), buf.begin(), buf.begin() + static_cast<long>(n));
    }
  }
  std::size_t read_now(std::size_t n) {
    std::vector<std::uint8_t> buf(n);
    return h_->read(asio::buffer(buf));
  }
  std::unique_ptr<Engine> engine_;
  asio::io_context reader_, writer_;
  std::shared_ptr<Handoff> h_;
};

TEST_F(HandoffTest, AWriterWaitsAtTheBoundUntilTheReaderTookItBelowHalf) {
  std::size_t written = 0;
  bool writer_done = false;
  asio::co_spawn(writer_, write_chunks(h_, 64, &written), [&](std::exception_ptr) { writer_done = true; });
  writer_.poll();
  EXPECT_EQ(written, kBound) << "queued up to the bound, then waiting";
  EXPECT_EQ(read_now(8 * 1024), 8 * 1024u);
  writer_.restart();
  writer_.poll();
  EXPECT_EQ(written, kBound) << "still above half the bound: no wake";
  EXPECT_EQ(read_now(30 * 1024), 30 * 1024u);
  writer_.restart();
  writer_.poll();
  // Below half: the writer fills up to the bound again, in one go.
  EXPECT_EQ(written, kBound + 10 * kChunk);
  EXPECT_FALSE(writer_done);

  std::vector<std::uint8_t> got;
  bool reader_done = false;
  asio::co_spawn(reader_, read_all(h_, &got), [&](std::exception_ptr) { reader_done = true; });
  for (int i = 0; i < 1000 && !(reader_done && writer_done); ++i) {
    reader_.restart();
    reader_.poll();
    writer_.restart();
    writer_.poll();
  }
  ASSERT_TRUE(reader_done && writer_done);
  EXPECT_EQ(written, 64 * kChunk);
  // What the reader got after its first 38 KiB, in order.
  ASSERT_EQ(got.size(), 64 * kChunk - 38 * 1024);
  for (std::size_t at = 0; at < got.size(); ++at) {
    std::size_t offset = at + 38 * 1024;
    ASSERT_EQ(got[at], static_cast<std::uint8_t>(offset / kChunk)) << at;
  }
}

// A sleeping reader is woken by one post for all the chunks written meanwhile.
TEST_F(HandoffTest, OneWakeForABatch) {
  std::vector<std::uint8_t> got;
  asio::co_spawn(reader_, read_all(h_, &got), asio::detached);
  reader_.poll();
  std::size_t written = 0;
  asio::co_spawn(writer_, write_chunks(h_, 12, &written), asio::detached);
  writer_.poll();
  ASSERT_EQ(written, 12 * kChunk);
  reader_.restart();
  auto handlers = reader_.poll();
  EXPECT_EQ(got.size(), 12 * kChunk);
  // The posted wake and the reader's resumption; one per chunk would be a dozen or more.
  EXPECT_LE(handlers, 3u);
}

TEST_F(HandoffTest, CloseEndsBothSidesAndDatagramsOverTheBoundAreDropped) {
  struct Case {
    const char* what;
    bool reader_closes;
  };
  for (auto c : {Case{"the reader closes", true}, Case{"the writer closes", false}}) {
    auto h = std::make_shared<Handoff>(*engine_, reader_.get_executor(), writer_.get_executor(), kBound);
    std::size_t written = 0;
    std::exception_ptr writer_error;
    bool writer_done = false;
    asio::co_spawn(writer_, write_chunks(h, 64, &written), [&](std::exception_ptr e) {
      writer_error = e;
      writer_done = true;
    });
    writer_.restart();
    writer_.poll();
    ASSERT_FALSE(writer_done) << c.what;
    h->close(c.reader_closes ? "the reader is gone" : "the writer is gone");
    writer_.restart();
    writer_.poll();
    EXPECT_TRUE(writer_done) << c.what;
    EXPECT_TRUE(writer_error) << c.what;
    std::vector<std::uint8_t> buf(10);
    EXPECT_THROW(h->read(asio::buffer(buf)), std::exception) << c.what;
    EXPECT_THROW(h->offer(std::vector<std::uint8_t>(10)), std::exception) << c.what;
  }
  auto d = std::make_shared<Handoff>(*engine_, reader_.get_executor(), writer_.get_executor(), 3000);
  EXPECT_TRUE(d->offer(std::vector<std::uint8_t>(1500, 1)));
  EXPECT_TRUE(d->offer(std::vector<std::uint8_t>(1500, 2)));
  EXPECT_FALSE(d->offer(std::vector<std::uint8_t>(1500, 3))) << "full: dropped";
  auto first = d->take_one();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->front(), 1);
  EXPECT_TRUE(d->offer(std::vector<std::uint8_t>(1500, 4)));
  d->finish("the session ended");
  EXPECT_EQ(d->take_one()->front(), 2);
  EXPECT_EQ(d->take_one()->front(), 4);
  EXPECT_THROW(d->take_one(), std::runtime_error) << "the writer's error after its data";
}

// The reader's one sleep for "closed, or the stream can take more": either ends it, neither by
// cancelling a second wait.
TEST_F(HandoffTest, AWaitForTheCloseOrASignalEndsOnEither) {
  for (bool by_close : {false, true}) {
    auto h = std::make_shared<Handoff>(*engine_, reader_.get_executor(), writer_.get_executor(), kBound);
    hysteria::Signal writable(reader_.get_executor());
    bool done = false;
    std::exception_ptr error;
    asio::co_spawn(reader_, h->wait_closed_or(writable), [&](std::exception_ptr e) {
      error = e;
      done = true;
    });
    reader_.restart();
    reader_.poll();
    ASSERT_FALSE(done) << "nothing happened yet";
    if (by_close)
      h->close("the flow is gone");  // from the writer's side: a post to the reader's loop
    else
      writable.notify();
    reader_.restart();
    reader_.poll();
    EXPECT_TRUE(done) << (by_close ? "closed" : "signalled");
    EXPECT_FALSE(error) << (by_close ? "closed" : "signalled");
  }
}

}  // namespace
}  // namespace zarnik::engine
