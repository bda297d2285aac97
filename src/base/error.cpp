/*
 * Renders an error's chain of messages, outermost first, either on one line or as the multi-line
 * block for process exit.
 */
#include "base/error.h"

#include <fmt/format.h>

namespace brv {

std::string Error::joined() const {
  std::string out;
  for (size_t i = 0; i < chain_.size(); ++i) {
    if (i) out += ": ";
    out += chain_[i];
  }
  return out;
}

std::string Error::exit_block() const {
  std::string out = "Error: " + chain_.front();
  if (chain_.size() == 1) return out;
  out += "\n\nCaused by:";
  // The outer message is not a cause: a chain of three has two causes and gets numbers, a chain of
  // two does not.
  const bool numbered = chain_.size() - 1 >= 2;
  // Further lines of a multi-line cause line up under its first line.
  const std::string continuation = numbered ? "\n       " : "\n    ";
  for (size_t i = 1; i < chain_.size(); ++i) {
    // The index takes five columns and ": " two more, which gives the seven spaces of the numbered
    // continuation.
    out += numbered ? fmt::format("\n{:>5}: ", i - 1) : std::string("\n    ");
    const std::string& msg = chain_[i];
    for (size_t start = 0;;) {
      const size_t nl = msg.find('\n', start);
      out.append(msg, start, nl == std::string::npos ? std::string::npos : nl - start);
      if (nl == std::string::npos) break;
      out += continuation;
      start = nl + 1;
    }
  }
  return out;
}

}  // namespace brv
