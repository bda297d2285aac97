#include "base/error.h"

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
  const size_t causes = chain_.size() - 1;
  for (size_t i = 1; i < chain_.size(); ++i) {
    out += "\n    ";
    if (causes >= 2) out += std::to_string(i - 1) + ": ";
    out += chain_[i];
  }
  return out;
}

}  // namespace brv
