// Starts a private Xvfb server (1920x1080x24, on a display number it picks itself) and points DISPLAY
// at it; the server is killed when the object goes away.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "x11/child_process.h"

namespace brv::testing {

// Whether the server resets (dropping its selections, atoms and windows) each time its last client
// disconnects, as an X server does by default. Tests keep it from doing so unless the reset is
// what they test.
enum class XvfbReset { kNever, kWhenLastClientLeaves };

class XvfbServer {
 public:
  // Fails when Xvfb is not installed or does not come up.
  static Result<std::unique_ptr<XvfbServer>> Start(XvfbReset reset = XvfbReset::kNever);
  ~XvfbServer();

  const std::string& display_name() const { return display_; }
  // Kills the server now (to test a lost connection).
  void kill_now();

 private:
  XvfbServer(ChildProcess process, std::string display) : process_(std::move(process)), display_(std::move(display)) {}
  ChildProcess process_;
  std::string display_;
};

// The window that owns the CLIPBOARD selection now (0 for none).
unsigned long ClipboardOwner();

// How many keycodes of the X server's keymap have no keysym at all (-1 when the server cannot be read):
// the spares a program may remap to type characters that no key produces.
int EmptyKeycodeCount();

// The X client of the tests (see x11_test_client.cpp), started with the given arguments.
Result<ChildProcess> StartTestClient(const std::vector<std::string>& args);

}  // namespace brv::testing
