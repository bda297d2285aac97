// The one error type of the program: a message plus a chain of causes, outermost first.
// Rendered three ways: the exit block, joined by ": " (the "{:#}" form) and the plain message.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace brv {

// A coarse classification that callers may branch on; the texts are what users see.
enum class ErrorKind {
  kGeneric,
  kInvalidInput,  // malformed data from a peer, a file or the user
  kIo,            // a socket, file or process failed
  kTimeout,       // a bounded wait ran out
  kClosed,        // the other end or a queue closed
  kTooLarge,      // a size limit was exceeded before anything was written or read
  kNotFound,
  kUnsupported,
  kRefused,       // a peer or service said no
  kCancelled,
};

class Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::kGeneric)
      : chain_{std::move(message)}, kind_(kind) {}

  // Wraps this error under an outer context message; the kind is kept.
  [[nodiscard]] Error context(std::string outer) const& {
    Error e = *this;
    e.chain_.insert(e.chain_.begin(), std::move(outer));
    return e;
  }
  [[nodiscard]] Error context(std::string outer) && {
    chain_.insert(chain_.begin(), std::move(outer));
    return std::move(*this);
  }

  // The outermost message (what toasts show).
  const std::string& message() const { return chain_.front(); }
  // Outermost first; the last entry is the root cause.
  const std::vector<std::string>& chain() const { return chain_; }
  ErrorKind kind() const { return kind_; }
  bool is(ErrorKind k) const { return kind_ == k; }

  // Every message joined by ": " (the "{:#}" rendering used in status lines, tool replies and logs).
  std::string joined() const;
  // The block printed at process exit: "Error: msg" and, with causes, a blank line, "Caused by:" and
  // one indented line per cause (numbered from 0 when there are two or more).
  std::string exit_block() const;

 private:
  std::vector<std::string> chain_;
  ErrorKind kind_;
};

}  // namespace brv
