/*
 * Carries datagrams between the endpoint and its relay client and tracks when the relay counts as
 * usable. When the client comes up, the short waiting queue is flushed, then a UDP probe goes out,
 * and its reply or a timeout sets online_. The connection being up and online_ are thus two
 * states: send() goes by the first, send_call_me_maybe() by the second. Once stop() has run, late
 * events and replies are ignored.
 */
#include "p2p/relay/endpoint_relay.h"

#include "p2p/socket_addr_asio.h"

namespace brv::relay {

EndpointRelay::EndpointRelay(RelayStrand strand, const Clock* clock, Hooks hooks)
    : strand_(std::move(strand)), hooks_(std::move(hooks)), clock_(clock), probe_timer_(strand_) {}

std::shared_ptr<EndpointRelay> EndpointRelay::create(RelayStrand strand, RelayClientConfig config, Hooks hooks) {
  // The object comes first because the client's callbacks need a weak pointer to it; a strong one
  // could form a cycle through client_. config.clock is read here, before config is moved into the
  // client.
  std::shared_ptr<EndpointRelay> self(new EndpointRelay(strand, config.clock, std::move(hooks)));
  std::weak_ptr<EndpointRelay> weak = self;
  RelayClientEvents ev;
  ev.on_packet = [weak](const p2p::EndpointId& from, ByteSpan d) {
    auto s = weak.lock();
    if (!s || s->stopped_) return;
    if (!p2p::is_path_message(d)) {
      if (s->hooks_.on_relayed) s->hooks_.on_relayed(from, d);
      return;
    }
    auto msg = p2p::decode_path_message(d);
    if (!msg.ok()) return;
    if (const auto* cmm = std::get_if<p2p::CallMeMaybe>(&msg.value()); cmm && s->hooks_.on_call_me_maybe) {
      s->hooks_.on_call_me_maybe(from, cmm->addrs);
    }
  };
  ev.on_online = [weak](bool up) {
    if (auto s = weak.lock()) s->on_relay_up(up);
  };
  self->client_ = RelayClient::create(std::move(strand), std::move(config), std::move(ev));
  return self;
}

void EndpointRelay::start() { client_->start(); }

void EndpointRelay::stop() {
  stopped_ = true;
  waiting_.clear();
  probe_timer_.cancel();
  client_->stop();
}

bool EndpointRelay::send(const p2p::EndpointId& to, ByteSpan datagram) {
  if (client_->online()) return client_->send(to, datagram);
  drop_stale_waiting();
  // Stale entries are gone by now and do not use up the limit. A full queue refuses the new
  // datagram and keeps the old ones.
  if (stopped_ || waiting_.size() >= kMaxWaiting || datagram.size() > kMaxDatagram) return false;
  waiting_.push_back({to, Bytes(datagram.begin(), datagram.end()), clock_->now()});
  return true;
}

void EndpointRelay::drop_stale_waiting() {
  const Clock::duration longest = was_up_ ? kRejoinWait : kFirstWait;
  const Clock::time_point oldest = clock_->now() - longest;
  while (!waiting_.empty() && waiting_.front().since < oldest) waiting_.pop_front();
}

bool EndpointRelay::send_call_me_maybe(const p2p::EndpointId& to, const std::vector<p2p::SocketAddr>& addrs) {
  Bytes msg = p2p::encode_path_message(p2p::CallMeMaybe{addrs});
  return online_ && client_->send(to, msg);
}

void EndpointRelay::on_relay_up(bool up) {
  if (stopped_) return;
  if (!up) {
    online_ = false;
    probe_tx_.reset();
    return;
  }
  // Must come before was_up_ is set: on the first connection a datagram that has waited 1000 ms is
  // within kFirstWait (3000) and goes out, but under kRejoinWait (250) it would be dropped.
  drop_stale_waiting();
  was_up_ = true;
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (const Waiting& w : waiting) client_->send(w.to, w.datagram);
  auto udp = client_->relay_udp();
  if (!udp || !hooks_.send_udp) {
    report_online();
    return;
  }
  // Learn the public address before reporting online, so a ticket made right after carries it.
  probe_tx_ = p2p::random_txid();
  probe_to_ = p2p::to_socket_addr(udp->address(), udp->port());
  Bytes probe = p2p::encode_path_message(p2p::AddrProbe{*probe_tx_});
  hooks_.send_udp(*probe_to_, probe);
  probe_timer_.expires_after(kProbeWait);
  // The timeout leaves probe_tx_ set, so a late reply still delivers the public address. The
  // online() check covers a connection lost meanwhile, since going down does not cancel the timer.
  probe_timer_.async_wait([weak = weak_from_this()](std::error_code ec) {
    if (ec) return;
    if (auto s = weak.lock(); s && !s->stopped_ && s->client_->online()) s->report_online();
  });
}

void EndpointRelay::on_addr_reply(const p2p::SocketAddr& from, const p2p::AddrReply& reply) {
  if (stopped_ || !probe_tx_ || reply.tx != *probe_tx_ || !probe_to_ || !(from == *probe_to_)) return;
  // With the id cleared, a repeated reply fails the test above.
  probe_tx_.reset();
  probe_timer_.cancel();
  if (hooks_.on_public_addr) hooks_.on_public_addr(reply.observed);
  report_online();
}

void EndpointRelay::report_online() {
  if (online_) return;
  online_ = true;
  if (hooks_.on_online) hooks_.on_online();
}

}  // namespace brv::relay
