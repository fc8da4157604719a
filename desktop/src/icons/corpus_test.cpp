// The seeds of the icon fuzz target, whole, cut and damaged, and the hostile files beside
// them (hostile/: frames and canvases over the limits, too many frames), through the animation
// decoder: both builds answer one committed table (corpus_expected.txt), the Linux build's giflib
// and the Windows build's WIC alike. QUILLET_WRITE_ICON_CORPUS=1 writes the table anew from the
// Linux build.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "icons/animation.hpp"

namespace quillet::icons {
namespace {

namespace fs = std::filesystem;

// Drawings give their frame count and size only: librsvg draws them on Linux and the own
// renderer on Windows, and the drawing tests compare those two by pixels.
std::string describe(std::string_view bytes, bool pixels) {
  auto frames = decode_icon_animation(bytes);
  if (!frames) return "refused " + frames.error();
  std::ostringstream out;
  out << frames->size() << " frames " << frames->front().image.width << "x" << frames->front().image.height;
  if (!pixels) return out.str();
  for (const IconFrame& frame : *frames) {
    // The delay and a checksum of the frame's pixels.
    std::uint32_t hash = 2166136261u;  // FNV-1a
    for (std::size_t i = 0; i < frame.image.pixels.size(); ++i) hash = (hash ^ frame.image.pixels.data()[i]) * 16777619u;
    out << " " << frame.delay << ":" << std::hex << hash << std::dec;
  }
  return out.str();
}

TEST(IconCorpus, EveryBuildAnswersTheCommittedTable) {
  std::map<std::string, std::string> got;
  for (const auto& entry : fs::directory_iterator(QUILLET_ICON_SEEDS)) {
    const bool pixels = entry.path().extension() != ".svg";
    std::ifstream file(entry.path(), std::ios::binary);
    std::ostringstream read;
    read << file.rdbuf();
    const std::string bytes = read.str();
    const std::string name = entry.path().filename().string();
    got[name] = describe(bytes, pixels);
    got[name + "/half"] = describe(bytes.substr(0, bytes.size() / 2), pixels);
    got[name + "/cut1"] = describe(bytes.substr(0, bytes.size() - 1), pixels);
    std::string damaged = bytes;
    damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x55);
    got[name + "/flip"] = describe(damaged, pixels);
  }
  for (const auto& entry : fs::directory_iterator(QUILLET_ICON_HOSTILE)) {
    std::ifstream file(entry.path(), std::ios::binary);
    std::ostringstream read;
    read << file.rdbuf();
    got["hostile/" + entry.path().filename().string()] = describe(read.str(), true);
  }
  ASSERT_GT(got.size(), 12u);
  if (std::getenv("QUILLET_WRITE_ICON_CORPUS") != nullptr) {
    std::ofstream out(QUILLET_ICON_CORPUS_EXPECTED, std::ios::trunc);
    for (const auto& [name, line] : got) out << name << " ; " << line << "\n";
    GTEST_SKIP() << "wrote " << QUILLET_ICON_CORPUS_EXPECTED;
  }
  std::ifstream in(QUILLET_ICON_CORPUS_EXPECTED);
  ASSERT_TRUE(in) << QUILLET_ICON_CORPUS_EXPECTED;
  std::map<std::string, std::string> expected;
  for (std::string line; std::getline(in, line);) {
    const auto cut = line.find(" ; ");
    if (cut != std::string::npos) expected[line.substr(0, cut)] = line.substr(cut + 3);
  }
  EXPECT_EQ(expected.size(), got.size());
  for (const auto& [name, line] : got) {
    std::string wanted = expected[name];
#ifdef _WIN32
    // Wine's GIF decoder reads the whole file at once: where giflib keeps the frames before the
    // damage, the file is refused.
    if (name == "anim2.gif/flip") wanted = "refused 动画数据不完整或无法解码";
#endif
    EXPECT_EQ(line, wanted) << name;
  }
}

}  // namespace
}  // namespace quillet::icons
