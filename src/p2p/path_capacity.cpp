#include "p2p/path_capacity.h"

#include <algorithm>

namespace brv::p2p {

void PathCapacity::on_rtt(Nanos now, Nanos rtt, uint64_t in_flight) {
  if (probe_until_) {
    // Only a sample taken once the queue has drained (little in flight) counts.
    if (in_flight <= kProbePackets * packet_) probe_min_ = std::min(probe_min_.value_or(rtt), rtt);
    if (now < *probe_until_ || (!probe_min_ && now - probe_started_ < kProbeLimit)) return;
    if (!probe_min_) probe_min_ = rtt;
    round_trip_ = probe_min_;
    round_trip_seen_ = now;
    recent_since_ = now;
    recent_.clear();
    probe_until_.reset();
    probe_min_.reset();
    return;
  }
  if (!round_trip_ || rtt <= *round_trip_) {
    round_trip_ = rtt;
    round_trip_seen_ = now;
  }
  // A monotonic queue keeps the recent minimum first.
  while (!recent_.empty() && recent_.back().value >= static_cast<double>(rtt.count())) recent_.pop_back();
  recent_.push_back({now, static_cast<double>(rtt.count())});
  while (recent_.front().at + kRecentWindow < now) recent_.pop_front();
  const Nanos recent_min(static_cast<int64_t>(recent_.front().value));
  const bool longer = now - recent_since_ >= kRecentWindow &&
                      recent_min > *round_trip_ + own_queue_ + std::chrono::milliseconds(20);
  if (longer && last_rate_) {
    rates_.assign(1, *last_rate_);  // the queue says the rate held is more than the path carries now
  }
  if (longer || now - round_trip_seen_ > kRoundTripExpiry) {
    probe_until_ = now + kProbeTime;
    probe_started_ = now;
  }
}

PathCapacity::Nanos PathCapacity::rate_window() const {
  return std::clamp<Nanos>(10 * round_trip().value_or(Nanos(0)), kMinRateWindow, kMaxRateWindow);
}

void PathCapacity::note_limit(Nanos ack_delay, uint64_t allowance) {
  const std::optional<double> r = rate();
  const std::optional<uint64_t> measured = measured_holds(ack_delay);
  if (!r || *r <= 0 || !measured) return;
  own_queue_ = Nanos(static_cast<int64_t>(static_cast<double>(*measured + allowance) / *r * 1e9));
}

void PathCapacity::on_delivered(Nanos now, uint64_t delivered, std::optional<Nanos> busy_since) {
  if (!points_.empty() && delivered <= points_.back().delivered) return;
  // Rates older than the window go; the newest stays until the next sample replaces it, whatever
  // that sample is.
  while (rates_.size() > 1 && rates_.front().at + rate_window() < now) rates_.pop_front();
  const bool expired = !rates_.empty() && rates_.front().at + rate_window() < now;
  points_.push_back({now, delivered});
  while (points_.size() > 2 && points_[1].at + kMaxRateWindow < now) points_.pop_front();
  // The interval from the latest point at least kMinInterval (and a round trip) back.
  const Nanos interval = std::max(kMinInterval, round_trip().value_or(Nanos(0)));
  const Point* from = nullptr;
  for (auto it = points_.rbegin(); it != points_.rend(); ++it) {
    if (it->at + interval <= now) {
      from = &*it;
      break;
    }
  }
  if (!from) return;
  // What was acknowledged in the interval left about a round trip before it: the sender must have
  // kept data waiting since then for the rate to be the path's.
  const Nanos sent_from = from->at - round_trip().value_or(Nanos(0));
  const bool path_limited = !probe_until_ && busy_since && *busy_since <= sent_from;
  // The path was the limit over the interval, whether it gives a rate or not: a path so thin that its
  // acknowledgements come further apart than the interval is the limit too.
  if (path_limited) path_limited_at_ = now;
  // Acknowledgements that stopped for a while (an outage, a stall of the path, an idle sender) give
  // no rate: only the delivery within an interval of about the round trip does.
  if (now - from->at > 2 * interval) return;
  const double rate = static_cast<double>(delivered - from->delivered) * 1e9 / static_cast<double>((now - from->at).count());
  last_rate_ = Sample{now, rate};
  if (probe_until_) return;  // the probe's own limit, not the path's, sets the rate meanwhile
  if (expired) rates_.clear();
  if (expired || path_limited || rate > this->rate().value_or(0)) add_max(now, rate);
}

void PathCapacity::add_max(Nanos now, double rate) {
  while (!rates_.empty() && rates_.back().value <= rate) rates_.pop_back();
  rates_.push_back({now, rate});
}

std::optional<double> PathCapacity::rate() const {
  if (rates_.empty()) return std::nullopt;
  return rates_.front().value;
}

std::optional<PathCapacity::Nanos> PathCapacity::round_trip() const { return round_trip_; }

bool PathCapacity::sender_limited() const {
  return !path_limited_at_ || points_.empty() || *path_limited_at_ + rate_window() < points_.back().at;
}

std::optional<uint64_t> PathCapacity::measured_holds(Nanos ack_delay) const {
  const std::optional<double> r = rate();
  const std::optional<Nanos> rtt = round_trip();
  if (!r || !rtt) return std::nullopt;
  const double seconds = static_cast<double>((*rtt + ack_delay).count()) / 1e9;
  return static_cast<uint64_t>(*r * seconds * static_cast<double>(kGainPercent) / 100);
}

std::optional<uint64_t> PathCapacity::holds(Nanos ack_delay) const {
  const std::optional<uint64_t> measured = measured_holds(ack_delay);
  if (!measured || !sender_limited()) return measured;
  const double floor = *rate() * std::chrono::duration<double>(kSenderLimitedHold).count();
  return std::max(*measured, static_cast<uint64_t>(floor));
}

std::optional<uint64_t> PathCapacity::in_flight_limit(Nanos ack_delay, uint64_t allowance) const {
  if (probe_until_) return kProbePackets * packet_;
  const std::optional<uint64_t> h = holds(ack_delay);
  if (!h) return std::nullopt;
  return *h + allowance;
}

}  // namespace brv::p2p
