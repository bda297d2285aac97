// The four actions that move the window between its screens and own the 6-digit code. Main thread;
// failures end in the home screen's error line or in a toast, never in a return value.
#pragma once

#include <string>

#include "ui/app.h"

namespace brv::ui {

// The fixed host settings of the window, with the device label and relay mode given.
HostConfig window_host_config(std::string host_label, RelayChoice relay);

void start_sharing(App& app);
void start_joining(App& app);
void request_short_code(App& app, std::string invite);
void leave_session(App& app);

}  // namespace brv::ui
