/*
 * Connects a host and a viewer endpoint, each on its own runtime, and sends checked data between
 * them. connect_pair hands the host's ticket to the viewer, optionally edited, and joins the
 * accept with the dial; transfer sends a generated pattern over a one-way stream and compares what
 * arrives. Both run the receiving half on a separate thread, because block_on holds its caller
 * until the work is done, and join that thread before returning.
 */
#include "relay_session.h"

#include <future>
#include <thread>
#include <vector>

#include "transport/endpoint_ticket.h"

namespace brv::testing {
namespace {

asio::awaitable<Result<p2p::Connection>> accept_one(p2p::Endpoint host) {
  auto in = co_await host.accept();
  if (!in) co_return Error("host endpoint closed", ErrorKind::kClosed);
  co_return co_await in->connection();
}

// A xorshift generator with a fixed seed: equal sizes give equal bytes, and the varied content
// exposes lost or reordered chunks. The seed must not be zero, or every byte would be zero.
std::vector<uint8_t> pattern(size_t size) {
  std::vector<uint8_t> out(size);
  uint32_t x = 2463534242u;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return out;
}

}  // namespace

Result<ConnectedPair> connect_pair(Runtime& host_rt, Runtime& viewer_rt, const PairOptions& options) {
  ConnectedPair p;
  BindOptions bo;
  bo.bind_address = options.bind_address;
  bo.clock = options.clock;
  auto host = host_rt.block_on(bind_host_endpoint(options.host_relay, bo));
  if (!host.ok()) return std::move(host).error();
  p.host = std::move(host).value();
  p.ticket = endpoint_ticket(*p.host);
  BRV_TRY(p2p::EndpointAddr addr, parse_endpoint_ticket(p.ticket));
  // The edit changes only the address the viewer dials; p.ticket keeps the host's original text.
  if (options.edit_ticket) options.edit_ticket(addr);
  auto viewer = viewer_rt.block_on(bind_viewer_endpoint(options.viewer_relay, bo));
  if (!viewer.ok()) return std::move(viewer).error();
  p.viewer = std::move(viewer).value();

  auto accept_task = accept_one(*p.host);
  auto accepted = std::async(std::launch::async, [&] { return host_rt.block_on(std::move(accept_task)); });
  // The measured time covers the dial alone, without binding or the wait for the host's side.
  auto start = std::chrono::steady_clock::now();
  auto conn = viewer_rt.block_on(p.viewer->connect(addr, std::string(ALPN)));
  p.connect_time = std::chrono::steady_clock::now() - start;
  if (!conn.ok()) {
    // Closing the host ends an accept that is still pending; otherwise the wait below might never
    // return.
    host_rt.block_on(p.host->close());
    accepted.wait();
    return std::move(conn).error();
  }
  p.viewer_conn = std::move(conn).value();
  auto hc = accepted.get();
  if (!hc.ok()) return std::move(hc).error();
  p.host_conn = std::move(hc).value();
  return p;
}

bool wait_label(const p2p::Connection& c, std::string_view prefix, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (connection_path_info(c).label.starts_with(prefix)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last look catches a change during the final sleep, and gives a limit of zero a single
  // check.
  return connection_path_info(c).label.starts_with(prefix);
}

Status transfer(Runtime& from_rt, const p2p::Connection& from, Runtime& to_rt, const p2p::Connection& to, size_t size,
                const std::function<void()>& midway) {
  std::vector<uint8_t> data = pattern(size);
  auto reader = [](p2p::Connection c, size_t limit) -> asio::awaitable<Result<std::vector<uint8_t>>> {
    auto s = co_await c.accept_uni();
    if (!s.ok()) co_return std::move(s).error();
    co_return co_await s.value().read_to_end(limit);
  };
  // The read limit is one byte above the size sent, so a complete transfer stays below it.
  auto read_task = reader(to, size + 1);
  auto got = std::async(std::launch::async, [&] { return to_rt.block_on(std::move(read_task)); });
  auto writer = [](p2p::Connection c, const std::vector<uint8_t>* d, const std::function<void()>* mid) -> asio::awaitable<Status> {
    auto s = co_await c.open_uni();
    if (!s.ok()) co_return std::move(s).error();
    constexpr size_t kChunk = 64 * 1024;
    bool mid_done = false;
    for (size_t off = 0; off < d->size(); off += kChunk) {
      // Runs once, before the first chunk at or past the half: for 4 MiB that is after 32 chunks
      // of 64 KiB. A transfer of a single chunk never reaches it. The coroutine writes nothing
      // more until the callback returns.
      if (!mid_done && off >= d->size() / 2 && *mid) {
        mid_done = true;
        (*mid)();
      }
      size_t n = std::min(kChunk, d->size() - off);
      BRV_CO_CHECK(co_await s.value().write_all(std::span(d->data() + off, n)));
    }
    co_return co_await s.value().finish_and_wait_acked(std::chrono::seconds(60));
  };
  // The pointers to data and midway stay valid because block_on returns only when the writer has
  // finished.
  auto write_task = writer(from, &data, &midway);
  Status sent = from_rt.block_on(std::move(write_task));
  auto received = got.get();
  if (!sent.ok()) return std::move(sent).error().context("sending");
  if (!received.ok()) return std::move(received).error().context("receiving");
  if (received.value() != data) return Error("received data differs from what was sent");
  return ok_status();
}

}  // namespace brv::testing
