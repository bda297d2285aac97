// The one powershell.exe the reader may start: the one under the system folder.
#include <windows.h>

#include <string>

#include "a11y/win/uia_reader.h"

namespace brv {

std::string default_powershell_path() {
  wchar_t dir[MAX_PATH];
  const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  std::wstring path = (n > 0 && n < MAX_PATH) ? std::wstring(dir, n) : std::wstring(L"C:\\Windows\\System32");
  path += L"\\WindowsPowerShell\\v1.0\\powershell.exe";
  const int len = WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0,
                                      nullptr, nullptr);
  std::string out(static_cast<size_t>(len), '\0');
  WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), out.data(), len, nullptr,
                      nullptr);
  return out;
}

}  // namespace brv
