// The Win32 clipboard round-trips Unicode text; a clipboard without text reads as absent.
#include <windows.h>

#include "clipboard/clipboard.h"
#include "test_runner.h"

using namespace brv;

// Both cases write and read through a Clipboard object; the second uses raw Win32 calls in between
// to replace the text with a bitmap, then expects no text.
WIN_TEST(clipboard_round_trips_unicode_text) {
  const std::unique_ptr<Clipboard> clipboard = Clipboard::Create();
  const std::string texts[] = {"clip-h\xC3\xA9llo \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80", "line1\r\nline2", ""};
  for (const std::string& text : texts) {
    WIN_ASSERT(clipboard->write_text(text).ok());
    WIN_EXPECT(clipboard->read_text() == std::optional<std::string>(text));
  }
  WIN_EXPECT(!read_clipboard_text(*clipboard, false).has_value());
}

WIN_TEST(clipboard_without_text_reads_as_absent) {
  const std::unique_ptr<Clipboard> clipboard = Clipboard::Create();
  WIN_ASSERT(clipboard->write_text("to be replaced").ok());
  HWND owner = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  WIN_ASSERT(OpenClipboard(owner));
  // Drops the text and makes this window the clipboard owner, which SetClipboardData needs.
  EmptyClipboard();
  HBITMAP bitmap = CreateBitmap(1, 1, 1, 32, nullptr);
  // Once this succeeds the system owns the bitmap, so it is not deleted here.
  WIN_EXPECT(SetClipboardData(CF_BITMAP, bitmap) != nullptr);
  CloseClipboard();
  DestroyWindow(owner);
  WIN_EXPECT(!clipboard->read_text().has_value());
  // One byte over the limit is refused.
  WIN_EXPECT(!clipboard->write_text(std::string(kMaxClipboardBytes + 1, 'x')).ok());
}
