// Builds a Windows command line whose parsing (CommandLineToArgvW and the C runtime's rules) gives back
// exactly the given program and arguments. Plain text in, plain text out (UTF-8), so it is testable
// anywhere; the Win32 runner widens the result.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brv {

// One argument, quoted only when it needs to be: backslashes before a quote (and before the closing
// quote) are doubled, quotes are escaped.
std::string quote_windows_argument(std::string_view arg);

// The program (always quoted, it may contain spaces) followed by the quoted arguments.
std::string build_windows_command_line(std::string_view program, const std::vector<std::string>& args);

}  // namespace brv
