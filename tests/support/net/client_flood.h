// A flood of local clients, as a hostile local user would send it: on a thread of its own, one
// connection after another to 127.0.0.1:`port`, each sending `line` and staying open while it is among
// the newest `held` (older ones are closed). With `per_second` 0 each waits for the server's reply line
// before the next comes, so the flood goes as fast as the server answers; otherwise connections come at
// that pace and read nothing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace brv::testing {

class ClientFlood {
 public:
  struct Options {
    uint16_t port = 0;
    std::string line;
    size_t held = 0;
    double per_second = 0;
    // Called on the flood's thread after each connection has sent (and read).
    std::function<void()> after_each;
  };

  explicit ClientFlood(Options options);
  ~ClientFlood() { stop(); }
  ClientFlood(const ClientFlood&) = delete;
  ClientFlood& operator=(const ClientFlood&) = delete;

  // Connections made so far. Any thread.
  size_t made() const { return made_.load(); }
  // Ends the flood and closes its connections; the connections a second it reached.
  double stop();

 private:
  void run();

  const Options options_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> made_{0};
  double rate_ = 0;
  std::thread thread_;
};

}  // namespace brv::testing
