// Build step: rasterises the embedded faces at every size FontBook installs and writes the atlas's
// image (font_atlas_image.h) to the file named by the only argument, for the program to embed.
#include <cstdio>
#include <string>

#include <imgui.h>

#include "ui/font_atlas_image.h"
#include "ui/fonts.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bake_font_atlas OUTPUT_FILE\n");
    return 2;
  }
  ImFontAtlas atlas;
  brv::ui::FontBook::install(atlas);
  if (!atlas.Build()) {
    std::fprintf(stderr, "bake_font_atlas: building the font atlas failed\n");
    return 1;
  }
  const std::string image = brv::ui::serialize_font_atlas(atlas);
  const std::string aside = std::string(argv[1]) + ".part";
  std::FILE* out = std::fopen(aside.c_str(), "wb");
  if (out == nullptr) {
    std::perror(aside.c_str());
    return 1;
  }
  const bool written = std::fwrite(image.data(), 1, image.size(), out) == image.size();
  if (std::fclose(out) != 0 || !written || std::rename(aside.c_str(), argv[1]) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
