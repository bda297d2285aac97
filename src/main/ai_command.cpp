// `brivantale ai <subcommand>`: one request over the local bridge, its reply printed as pretty JSON on
// standard output; `ai shot` also writes the screenshot to a PNG file. A reply with ok false is printed
// and then ends the process with status 1.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "ai_bridge/bridge_client.h"
#include "base/base64.h"
#include "json/record.h"
#include "main/ai_command_request.h"
#include "main/front_ends.h"
#include "main/quiet_failure.h"
#include "runtime/run_here.h"

namespace brv {
namespace {

void print_out(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

Status write_file(const std::string& path, const Bytes& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Error(std::strerror(errno), ErrorKind::kIo);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return Error(std::strerror(err), ErrorKind::kIo);
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return Error(std::strerror(errno), ErrorKind::kIo);
  return {};
}

// The record printed for a saved screenshot; its keys come out in ascending order.
std::string saved_shot_record(const AiToolResponse& response, const std::string& path) {
  nlohmann::json record = nlohmann::json::object();
  record["data"] = response.data ? *response.data : nlohmann::json(nullptr);
  record["message"] = response.message ? nlohmann::json(*response.message) : nlohmann::json(nullptr);
  record["ok"] = response.ok;
  record["path"] = path;
  return json::dump_pretty(record);
}

asio::awaitable<Status> ai_command(AiCommand command) {
  auto call = bridge_request(ai_command_request(command));
  BRV_CO_TRY(AiToolResponse response, co_await std::move(call));
  std::optional<std::string> image = std::move(response.image_png_base64);
  response.image_png_base64.reset();

  const auto* shot = std::get_if<AiCommand::Shot>(&command.value);
  if (shot != nullptr && image) {
    BRV_CO_TRY(Bytes png, base64_decode(*image));
    BRV_CO_CHECK(write_file(shot->out, png));
    print_out(saved_shot_record(response, shot->out));
  } else {
    print_out(ai_tool_response_to_json_pretty(response));
  }
  if (!response.ok) co_return quiet_failure();
  co_return ok_status();
}

}  // namespace

// The request is one connection and one reply line: it runs on the main thread's own loop, so none of
// its steps waits for a worker to be woken.
Status run_ai_command(const AiCommand& command) {
  return run_here(ai_command(command));
}

}  // namespace brv
