// How much a path carries, judged from the acknowledgements of a connection's stream data: its delivery
// rate (the most delivered per interval over the last seconds) and its round trip without queues (the
// shortest recent sample). Their product, with room for the peer's delayed acknowledgements, is the
// data that may be in flight without waiting in the path's queues: what a bulk sender keeps in flight
// so that the link never idles and a small message sent beside it waits behind little.
//
// Rates are taken only over intervals in which the sender kept data waiting, or when they exceed the
// estimate (or the estimate is older than its window): an interval in which the sender had nothing
// to send says little about the path's limit.
// Loss that the path repairs below QUIC (a relayed leg over TCP) delays acknowledgements in bursts;
// the maximum over seconds keeps the rate through it. A light stream's rate is its own, not the path's,
// and what the path is taken to hold would then be a fraction of a frame, too little to ride out such a
// stall: while no sample of the window shows the path as the limit, it holds at least what the rate
// sends in kSenderLimitedHold.
//
// Threading: plain state, used on the connection's strand only.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace brv::p2p {

class PathCapacity {
 public:
  using Nanos = std::chrono::nanoseconds;

  // How long a rate counts: ten round trips, within these bounds. Long enough to keep the rate through
  // the stalls of a path that repairs its loss below QUIC, short enough that a path grown thinner
  // soon shows.
  static constexpr Nanos kMinRateWindow = std::chrono::milliseconds(250);
  static constexpr Nanos kMaxRateWindow = std::chrono::seconds(2);
  // The round trip without queues is the shortest sample, looked at again (a probe) when it has not
  // been seen for kRoundTripExpiry, or when every sample of the last kRecentWindow is longer than
  // the queue our own limit allows explains (the path got longer, or thinner than the rate still
  // held: the rate then restarts from the latest sample). A probe keeps only
  // kProbePackets in flight for kProbeTime, and until a sample is taken once what was in flight
  // has drained (at most kProbeLimit); the shortest such sample is the new round trip. (A window's minimum instead would rise with the very
  // queue the limit allows, and the limit with it.)
  static constexpr Nanos kRoundTripExpiry = std::chrono::seconds(10);
  static constexpr Nanos kRecentWindow = std::chrono::milliseconds(500);
  static constexpr Nanos kProbeTime = std::chrono::milliseconds(200);
  static constexpr uint64_t kProbePackets = 4;
  static constexpr Nanos kProbeLimit = std::chrono::seconds(3);
  // The shortest interval a rate is measured over: acknowledgements come in batches.
  static constexpr Nanos kMinInterval = std::chrono::milliseconds(50);
  // In flight beyond the estimate, in per cent: room for the rate to grow.
  static constexpr uint64_t kGainPercent = 125;
  // What a path that has not shown itself the limit holds at least: the rate over this long. Long
  // enough to keep sending through a stall of a path that repairs its loss below QUIC (a TCP
  // retransmission takes 200 ms or more), short enough that a path that turns thinner than the stream
  // queues no more than a few hundred milliseconds of it before the samples show the path as the limit.
  static constexpr Nanos kSenderLimitedHold = std::chrono::milliseconds(500);

  // A round-trip sample (the latest one ngtcp2 took) at `now`; `in_flight`: the bytes in flight then.
  void on_rtt(Nanos now, Nanos rtt, uint64_t in_flight);
  // The running total of stream bytes acknowledged reached `delivered` at `now`. `busy_since`: since
  // when the sender has had data waiting without a break (in the connection, or held back by the
  // application for want of acknowledgements), none while it has nothing to send.
  void on_delivered(Nanos now, uint64_t delivered, std::optional<Nanos> busy_since);

  std::optional<double> rate() const;  // bytes per second
  std::optional<Nanos> round_trip() const;
  bool probing() const { return probe_until_.has_value(); }
  // The bytes of one packet, for the probe's limit.
  void set_packet_size(uint64_t bytes) { packet_ = bytes; }
  // Notes the limit in force (in_flight_limit with the same arguments), so that samples longer than
  // its queue explains can be told apart. Only the measured part counts: the sender-limited floor is
  // in force only while the sender does not fill it.
  void note_limit(Nanos ack_delay, uint64_t allowance);
  // Bytes in flight the path holds: holds(), plus `allowance` (what the peer may leave
  // unacknowledged); none before both estimates exist. While a probe runs, kProbePackets packets.
  std::optional<uint64_t> in_flight_limit(Nanos ack_delay, uint64_t allowance) const;
  // What the path holds, probe or not: the rate over the round trip and `ack_delay`, with the gain;
  // while the rate is sender-limited, at least the rate over kSenderLimitedHold.
  std::optional<uint64_t> holds(Nanos ack_delay) const;
  // True while no sample of the rate's window was taken with the sender's data waiting: the rate is
  // the sender's own, and the path may carry more.
  bool sender_limited() const;

 private:
  struct Point {
    Nanos at;
    uint64_t delivered;
  };
  struct Sample {
    Nanos at;
    double value;
  };
  void add_max(Nanos now, double rate);
  Nanos rate_window() const;
  // The rate over the round trip and `ack_delay`, with the gain: no floor.
  std::optional<uint64_t> measured_holds(Nanos ack_delay) const;

  std::deque<Point> points_;  // acknowledgement totals, oldest first, within kMaxRateWindow
  std::optional<Sample> last_rate_;  // the latest rate measured, whether it counted or not
  std::deque<Sample> rates_;  // decreasing values: the first is the window's maximum
  std::deque<Sample> recent_;  // increasing values: the first is kRecentWindow's minimum
  std::optional<Nanos> path_limited_at_;  // the latest sample taken with the sender's data waiting

  std::optional<Nanos> round_trip_;
  uint64_t packet_ = 1200;
  Nanos round_trip_seen_{};  // when a sample last matched it
  Nanos recent_since_{};     // recent_ holds samples since then only
  std::optional<Nanos> probe_until_;
  Nanos probe_started_{};
  uint64_t probe_cap_ = 0;  // the probe's limit in bytes
  std::optional<Nanos> probe_min_;
  // The time the limit's own queue may add to a sample (its bytes over the rate), from the last limit.
  Nanos own_queue_{};
};

}  // namespace brv::p2p
