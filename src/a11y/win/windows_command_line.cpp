#include "a11y/win/windows_command_line.h"

namespace brv {

std::string quote_windows_argument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string build_windows_command_line(std::string_view program, const std::vector<std::string>& args) {
  // The program name is parsed by simpler rules (no escapes), so it is quoted as it stands.
  std::string line = "\"";
  line += program;
  line += '"';
  for (const std::string& a : args) {
    line += ' ';
    line += quote_windows_argument(a);
  }
  return line;
}

}  // namespace brv
