#include "ai_bridge/mcp_stdio_server.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "base/utf8.h"
#include "json/record.h"

namespace brv {
namespace {

Error os_error(int err) { return Error(std::strerror(err), ErrorKind::kIo); }

// A descriptor that someone else made non-blocking (the file description is shared with the parent)
// is waited on instead of failing with EAGAIN.
Status wait_ready(int fd, short events) {
  pollfd p{fd, events, 0};
  while (::poll(&p, 1, -1) < 0) {
    if (errno != EINTR) return os_error(errno);
  }
  return {};
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        BRV_CHECK(wait_ready(fd, POLLOUT));
        continue;
      }
      return os_error(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}


// The lines of a descriptor as they arrive, read through an 8,192-byte buffer; a line may be longer.
class LineSplitter {
 public:
  explicit LineSplitter(int fd) : fd_(fd) {}

  // One read; the end of input and a descriptor with nothing to read yet (non-blocking) are no errors.
  Status read_some() {
    char buf[8192];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return {};
      return os_error(errno);
    }
    if (n == 0) {
      ended_ = true;
    } else {
      pending_.append(buf, static_cast<size_t>(n));
    }
    return {};
  }

  // The next whole line, line feed included; at the end of input a last line without one.
  std::optional<std::string> next_line() {
    const size_t feed = pending_.find('\n', scanned_);
    if (feed == std::string::npos) {
      scanned_ = pending_.size();
      if (!ended_ || begin_ == pending_.size()) return std::nullopt;
      return take(pending_.size());
    }
    return take(feed + 1);
  }

  // The input has ended and every line of it was taken.
  bool done() const { return ended_ && begin_ == pending_.size(); }

 private:
  std::string take(size_t end) {
    std::string line = pending_.substr(begin_, end - begin_);
    begin_ = scanned_ = end;
    // Lines taken are dropped now and then, not one by one, so a long run of short lines stays linear.
    if (begin_ == pending_.size() || begin_ >= 65536) {
      pending_.erase(0, begin_);
      scanned_ -= begin_;
      begin_ = 0;
    }
    return line;
  }

  int fd_;
  std::string pending_;
  size_t begin_ = 0;    // where the next line starts
  size_t scanned_ = 0;  // no line feed before this
  bool ended_ = false;
};

// Where the outcome of the tool call in flight lands, from whatever thread finishes it, and the pipe
// that wakes the loop's poll then. Calls are numbered: the outcome of a call the loop has given up on
// is dropped. Shared with the calls' `done`, which may outlive the loop.
class CallCompletion : public std::enable_shared_from_this<CallCompletion> {
  struct Pipe {
    int read_fd;
    int write_fd;
  };

 public:
  static Result<std::shared_ptr<CallCompletion>> create() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return os_error(errno);
    return std::make_shared<CallCompletion>(Pipe{fds[0], fds[1]});
  }
  // Through create() only: the pipe is made there.
  explicit CallCompletion(Pipe pipe) : read_fd_(pipe.read_fd), write_fd_(pipe.write_fd) {}
  ~CallCompletion() {
    ::close(read_fd_);
    ::close(write_fd_);
  }
  CallCompletion(const CallCompletion&) = delete;
  CallCompletion& operator=(const CallCompletion&) = delete;

  int wake_fd() const { return read_fd_; }

  // The next call is awaited; earlier ones are given up.
  uint64_t await_next() {
    std::lock_guard lock(mu_);
    outcome_.reset();
    return ++awaited_;
  }
  void give_up() { (void)await_next(); }

  McpCallDone done_for(uint64_t call) {
    return [self = shared_from_this(), call](Result<AiToolResponse> outcome) {
      {
        std::lock_guard lock(self->mu_);
        if (call != self->awaited_ || self->outcome_) return;
        self->outcome_.emplace(std::move(outcome));
      }
      const char wake = 1;
      // A full pipe already holds a wake-up.
      (void)!::write(self->write_fd_, &wake, 1);
    };
  }

  // The awaited call's outcome, once it has come.
  std::optional<Result<AiToolResponse>> take() {
    char buf[64];
    while (::read(read_fd_, buf, sizeof buf) > 0) {
    }
    std::lock_guard lock(mu_);
    std::optional<Result<AiToolResponse>> out = std::move(outcome_);
    outcome_.reset();
    return out;
  }

 private:
  const int read_fd_;
  const int write_fd_;
  std::mutex mu_;
  uint64_t awaited_ = 0;
  std::optional<Result<AiToolResponse>> outcome_;
};

// The tool calls of one server: the one in flight and those queued behind it, in input order.
class CallQueue {
 public:
  CallQueue(int out_fd, const McpToolStarter& start_tool, std::shared_ptr<CallCompletion> completion)
      : out_fd_(out_fd), start_tool_(start_tool), completion_(std::move(completion)) {}
  // A call still running when the server ends is let go.
  ~CallQueue() { cancel_in_flight(); }
  CallQueue(const CallQueue&) = delete;
  CallQueue& operator=(const CallQueue&) = delete;

  bool idle() const { return !in_flight_ && queued_.empty(); }

  Status add(McpToolCall call) {
    queued_.push_back(std::move(call));
    return start_next();
  }

  // The client gave up on the request with `id`: the call in flight is no longer waited for and gets
  // no reply; one still queued is dropped. Any other id (answered already, or unknown) is ignored.
  Status cancel(const nlohmann::json& id) {
    if (in_flight_ && in_flight_->id == id) {
      cancel_in_flight();
      return start_next();
    }
    auto queued = std::find_if(queued_.begin(), queued_.end(), [&id](const McpToolCall& c) { return c.id == id; });
    if (queued != queued_.end()) queued_.erase(queued);
    return {};
  }

  // Answers the call in flight if its outcome has come, then starts the next.
  Status answer_done() {
    if (!in_flight_) return {};
    BRV_CHECK(reply_if_done());
    return start_next();
  }

 private:
  struct InFlight {
    nlohmann::json id;
    McpCallCancel cancel;
  };

  Status start_next() {
    while (!in_flight_ && !queued_.empty()) {
      McpToolCall call = std::move(queued_.front());
      queued_.pop_front();
      if (!call.request.ok()) {
        BRV_CHECK(write_json_line(out_fd_, mcp_tool_call_reply(std::move(call.id), std::move(call.request).error())));
        continue;
      }
      const uint64_t number = completion_->await_next();
      McpCallCancel cancel = start_tool_(std::move(call.request).value(), completion_->done_for(number));
      in_flight_ = InFlight{std::move(call.id), std::move(cancel)};
      // A call carried out in place is answered before the next line is looked at.
      BRV_CHECK(reply_if_done());
    }
    return {};
  }

  // Writes the reply to the call in flight once its outcome has come; the call is then over.
  Status reply_if_done() {
    std::optional<Result<AiToolResponse>> outcome = completion_->take();
    if (!outcome) return {};
    nlohmann::json id = std::move(in_flight_->id);
    in_flight_.reset();
    return write_json_line(out_fd_, mcp_tool_call_reply(std::move(id), std::move(*outcome)));
  }

  void cancel_in_flight() {
    if (!in_flight_) return;
    completion_->give_up();
    McpCallCancel cancel = std::move(in_flight_->cancel);
    in_flight_.reset();
    if (cancel) cancel();
  }

  const int out_fd_;
  const McpToolStarter& start_tool_;
  std::shared_ptr<CallCompletion> completion_;
  std::optional<InFlight> in_flight_;
  std::deque<McpToolCall> queued_;
};

}  // namespace

Status write_json_line(int fd, const nlohmann::json& value) {
  std::string text = json::dump_compact(value);
  text.push_back('\n');
  return write_all(fd, text);
}

Status run_mcp_line_loop(int in_fd, int out_fd, const McpToolStarter& start_tool) {
  BRV_TRY(std::shared_ptr<CallCompletion> completion, CallCompletion::create());
  CallQueue calls(out_fd, start_tool, completion);
  LineSplitter input(in_fd);
  for (;;) {
    while (std::optional<std::string> line = input.next_line()) {
      if (!is_valid_utf8(*line)) return Error("stream did not contain valid UTF-8", ErrorKind::kIo);
      McpLine read = mcp_read_line(*line);
      if (auto* reply = std::get_if<McpReply>(&read)) {
        BRV_CHECK(write_json_line(out_fd, reply->reply));
      } else if (auto* call = std::get_if<McpToolCall>(&read)) {
        BRV_CHECK(calls.add(std::move(*call)));
      } else if (auto* cancel = std::get_if<McpCancel>(&read)) {
        BRV_CHECK(calls.cancel(cancel->request_id));
      }
    }
    if (input.done() && calls.idle()) return {};
    // The call's end and the input, whichever comes first; once the input has ended, the call only.
    pollfd waits[2] = {{completion->wake_fd(), POLLIN, 0}, {in_fd, POLLIN, 0}};
    if (::poll(waits, input.done() ? 1 : 2, -1) < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (waits[0].revents != 0) BRV_CHECK(calls.answer_done());
    if (!input.done() && waits[1].revents != 0) BRV_CHECK(input.read_some());
  }
}

Status run_mcp_line_loop(int in_fd, int out_fd, const McpToolCaller& call_tool) {
  const McpToolStarter in_place = [&call_tool](AiToolRequest request, McpCallDone done) -> McpCallCancel {
    done(call_tool(request));
    return {};
  };
  return run_mcp_line_loop(in_fd, out_fd, in_place);
}

}  // namespace brv
