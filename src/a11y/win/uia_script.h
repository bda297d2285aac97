// The PowerShell script that asks UI Automation for the focused element and prints it as one compact
// JSON object {"active_window": string|null, "nodes": [node?]}, and the child's arguments.
#pragma once

#include <string>
#include <vector>

namespace brv {

// First line: switch the console's output to UTF-8 (without a byte-order mark); otherwise Windows
// PowerShell writes to a pipe in the OEM code page and non-ASCII names arrive mangled.
inline constexpr const char* kUtf8OutputLine =
    "[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false";

inline constexpr const char* kFocusedElementScript =
    "Add-Type -AssemblyName UIAutomationClient\n"
    "$focused = [System.Windows.Automation.AutomationElement]::FocusedElement\n"
    "$res = @{ active_window = $null; nodes = @() }\n"
    "if ($focused -ne $null) {\n"
    "  $res.active_window = $focused.Current.Name\n"
    "  $rect = $focused.Current.BoundingRectangle\n"
    "  $res.nodes += @{ role = $focused.Current.ControlType.ProgrammaticName; "
    "name = $focused.Current.Name; value = $null; "
    "x = [int]$rect.X; y = [int]$rect.Y; w = [int]$rect.Width; h = [int]$rect.Height; "
    "focused = $true; is_password = [bool]$focused.Current.IsPassword }\n"
    "}\n"
    "$res | ConvertTo-Json -Compress\n";

// "-NoProfile", "-NonInteractive", "-Command" and the script with its encoding line.
std::vector<std::string> uia_reader_arguments();

}  // namespace brv
