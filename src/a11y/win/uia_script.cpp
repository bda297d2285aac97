/*
 * Joins the encoding line and the element query into the single argument that follows -Command.
 */
#include "a11y/win/uia_script.h"

#include <utility>

namespace brv {

std::vector<std::string> uia_reader_arguments() {
  std::string script = kUtf8OutputLine;
  script += '\n';
  script += kFocusedElementScript;
  return {"-NoProfile", "-NonInteractive", "-Command", std::move(script)};
}

}  // namespace brv
