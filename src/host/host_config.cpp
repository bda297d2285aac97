/*
 * Builds default stream settings whose host label comes from the user name in the environment.
 */
#include "host/host_config.h"

#include <cstdlib>
#include <optional>

#include "base/utf8.h"

namespace brv {
namespace {

std::optional<std::string> unicode_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  // Invalid UTF-8 counts as unset, so the caller moves on to its next choice.
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace

std::string default_host_label() {
  std::optional<std::string> name = unicode_env("USER");
  if (!name) name = unicode_env("USERNAME");
  if (!name) return "My computer";
  // With USER=ana the label is "ana's computer".
  return *name + "'s computer";
}

HostConfig default_stream_settings() {
  HostConfig config;
  config.host_label = default_host_label();
  return config;
}

}  // namespace brv
