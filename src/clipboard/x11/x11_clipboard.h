// The CLIPBOARD selection of X11.
//
// Reading converts the selection to UTF8_STRING (then STRING) on a private window of a connection
// opened for the call, follows INCR transfers, and gives up after a time bound or a size bound.
// Writing makes a SelectionOwner: a background thread with its own connection that owns the selection
// and serves other clients' requests until one of them takes the selection (or the next write).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "clipboard/clipboard.h"

namespace brv {

struct X11ClipboardOptions {
  std::chrono::milliseconds read_timeout{1000};
  size_t max_bytes = kMaxClipboardBytes;
};

std::unique_ptr<Clipboard> CreateX11Clipboard(X11ClipboardOptions options);

}  // namespace brv
