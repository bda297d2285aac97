/*
 * Runs one child per read and hands its outcome, success or failure, to
 * ui_tree_from_reader_output, which alone decides what the tree holds. The options are moved into
 * the provider, so they outlive the caller's copy.
 */
#include "a11y/win/uia_reader.h"

#include <utility>

#include "a11y/win/uia_script.h"
#include "base/clock.h"

namespace brv {

UiTree read_ui_tree_windows(const UiaReaderOptions& options, uint32_t width, uint32_t height) {
  // Taken before the child starts.
  const uint64_t captured_us = options.now_us ? options.now_us() : now_us();
  // No error test is needed after the run: a failed Result becomes a tree without nodes.
  ChildProcessRequest request;
  request.program = options.program;
  request.args = uia_reader_arguments();
  request.timeout = options.timeout;
  const Result<ChildProcessOutput> run = run_child_process(request);
  return ui_tree_from_reader_output(run, captured_us, width, height);
}

UiTreeProvider make_uia_reader_provider(UiaReaderOptions options) {
  return make_ui_tree_provider([options = std::move(options)](uint32_t w, uint32_t h) {
    return read_ui_tree_windows(options, w, h);
  });
}

}  // namespace brv
