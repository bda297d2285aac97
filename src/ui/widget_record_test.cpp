// The widget record's text form, which tests of the real window read from another process.
#include <gtest/gtest.h>

#include "ui/widget_record.h"

namespace brv::ui {
namespace {

TEST(WidgetRecordText, RoundTripsPeerTextWithSeparatorsAndEscapes) {
  WidgetRecorder r;
  r.add(WidgetRecord{"##stop_sharing", "Stop sharing", WidgetRect{798.5f, 11, 912, 41}, WidgetKind::kButton,
                     WidgetRect{0, 52.5f, 960, 592}});
  // The text mixes a real tab and newline with backslashes already followed by n and t, and ends
  // in a backslash, so an unescape that replaced sequences in the wrong order would show here.
  r.add(WidgetRecord{"", "a\tb\nc\\n \\t end\\", WidgetRect{1, 2, 3, 4}, WidgetKind::kLabel});
  // An empty last column: the line ends right after its fourth tab and still has to parse.
  r.add(WidgetRecord{"id\twith tab", "", WidgetRect{}, WidgetKind::kPill});
  const std::optional<WidgetRecorder::Parsed> back = WidgetRecorder::parse(r.serialize(42));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->frame_index, 42u);
  const auto& got = back->recorder.records();
  ASSERT_EQ(got.size(), 3u);
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].id, r.records()[i].id);
    EXPECT_EQ(got[i].text, r.records()[i].text);
    EXPECT_EQ(got[i].kind, r.records()[i].kind);
    EXPECT_FLOAT_EQ(got[i].rect.x0, r.records()[i].rect.x0);
    EXPECT_FLOAT_EQ(got[i].rect.y1, r.records()[i].rect.y1);
    EXPECT_FLOAT_EQ(got[i].clip.y0, r.records()[i].clip.y0);
    EXPECT_FLOAT_EQ(got[i].clip.x1, r.records()[i].clip.x1);
  }
  EXPECT_FALSE(WidgetRecorder::parse("").has_value());
  // The header is right here, so it is the missing tabs that make parse give nothing.
  EXPECT_FALSE(WidgetRecorder::parse("frame 1\nno tabs here\n").has_value());
}

}  // namespace
}  // namespace brv::ui
