// The Windows accessibility reader: a PowerShell child asks UI Automation for the focused element,
// which becomes a one-node UiTree with the source "windows-uia". The program path is a parameter: the
// Windows build passes the full path under the System32 folder (never a PATH lookup), tests pass a
// stand-in. The child is bounded in time; every failure gives a tree without nodes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "a11y/child_process.h"
#include "a11y/ui_tree_provider.h"
#include "base/result.h"
#include "protocol/records.h"

namespace brv {

struct UiaReaderOptions {
  std::string program;                        // absolute path of powershell.exe (or a stand-in)
  std::chrono::milliseconds timeout{5000};    // the child is killed after this
  std::function<uint64_t()> now_us;           // wall clock for captured_us (default: now_us)
};

// Builds the tree from the child's outcome: a failed run, a non-zero exit code, output that is not
// JSON or not an object give no active window and no nodes; "nodes" that do not read give no nodes.
// Every node is sanitised; source "windows-uia".
UiTree ui_tree_from_reader_output(const Result<ChildProcessOutput>& run, uint64_t captured_us,
                                  uint32_t width, uint32_t height);

// Runs the child (blocking) and builds the tree.
UiTree read_ui_tree_windows(const UiaReaderOptions& options, uint32_t width, uint32_t height);

UiTreeProvider make_uia_reader_provider(UiaReaderOptions options);

#ifdef _WIN32
// powershell.exe under the system folder (WindowsPowerShell\v1.0).
std::string default_powershell_path();
#endif

}  // namespace brv
