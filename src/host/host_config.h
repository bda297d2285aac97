// The settings of one host start and the default device label.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/records.h"
#include "transport/relay_choice.h"

namespace brv {

struct HostConfig {
  // Device label sent in awaiting_approval, welcome and the system information.
  std::string host_label;
  // How the host's endpoint reaches peers.
  RelayChoice relay = RelayChoice::Default();
  // Widest video frame sent, in pixels.
  uint32_t max_width = 1920;
  // Capture rate; each session clamps it to 5..60.
  uint32_t fps = 24;
  // H.264 target bitrate in bit/s.
  uint32_t bitrate = 3'500'000;
  // Accept a viewer that passed the handshake without asking the host's user.
  bool auto_accept = false;
  // The session codec unless the viewer prefers lossless frames.
  VideoCodecKind codec = VideoCodecKind::kH264;
  // Permission granted on an automatic accept; also the host's starting permission.
  PermissionLevel auto_accept_permission = PermissionLevel::kViewOnly;
};

// A HostConfig with every default, including default_host_label().
HostConfig default_stream_settings();

// "<USER>'s computer" (or USERNAME), or "My computer" when neither is set to valid Unicode.
std::string default_host_label();

}  // namespace brv
