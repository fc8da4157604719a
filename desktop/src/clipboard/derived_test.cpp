// Capture building over real pictures and files: kinds, thumbnails and sizes, picture limits,
// file lists and their path rule, and the text of RTF- and HTML-only entries.
#include "clipboard/derived.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <variant>

#include "clipboard/formats.hpp"
#include "clipboard/fragments.hpp"
#include "clipboard/merge.hpp"
#include "clipboard/testing/utf16.hpp"
#include "image/decode.hpp"
#include "image/fixtures.hpp"
#include "storage/test_fixtures.hpp"

namespace quillet::clipboard_history {
namespace {

namespace fs = std::filesystem;

using test_support::utf16z;

// Each byte is 0x7f, so every pixel is the same. A failed allocation throws from value() and fails
// the test.
image::Image solid(std::uint32_t width, std::uint32_t height, image::ColorType color = image::ColorType::rgb8) {
  auto picture = image::allocate_image(width, height, color).value();
  std::memset(picture.pixels.data(), 0x7f, picture.pixels.size());
  return picture;
}

std::string png(std::uint32_t width, std::uint32_t height) { return image::fixtures::png_of(solid(width, height)); }

// A CF_DIB block: the BMP file without its 14-byte file header.
std::string dib(std::uint32_t width, std::uint32_t height) { return image::fixtures::bmp_of(solid(width, height)).substr(14); }

// Opening the decoder reads the size; the pixels are not decoded.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& bytes) {
  auto decoder = image::Decoder::open(image::Format::png, bytes).value();
  return {decoder.width(), decoder.height()};
}

TEST(CaptureBuilding, PicturesGiveAThumbnailAndTheirSize) {
  const auto screenshot = build_history_capture({{"CF_DIB", dib(100, 50)}}).value();
  EXPECT_EQ(screenshot.kind, "image");
  EXPECT_EQ(screenshot.dimensions, (Dimensions{100, 50}));
  // The ratio is the smaller of 256/100 and 256/50, so the picture grows 2.56 times.
  EXPECT_EQ(png_size(*screenshot.thumbnail), (std::pair<std::uint32_t, std::uint32_t>{256, 128}));

  // PNG wins over an earlier DIB of another size.
  const auto both = build_history_capture({{"CF_DIB", dib(40, 40)}, {"PNG", png(30, 600)}}).value();
  EXPECT_EQ(both.dimensions, (Dimensions{30, 600}));
  // 600 shrinks to 256, and 30 x 256/600 = 12.8 rounds to 13.
  EXPECT_EQ(png_size(*both.thumbnail), (std::pair<std::uint32_t, std::uint32_t>{13, 256}));

  // A broken DIB fails the capture even with a good PNG after it.
  EXPECT_EQ(build_history_capture({{"CF_DIB", "BMxx"}, {"PNG", png(2, 2)}}).error(), "暂不支持此截图格式");
  EXPECT_EQ(build_history_capture({{"PNG", "not a png"}}).error(), "图片格式无效");
  // The first 60 bytes hold the whole PNG signature and header, 33 bytes, so opening works and
  // only decoding fails. That is why the message differs from the one above.
  EXPECT_EQ(build_history_capture({{"PNG", png(4, 4).substr(0, 60)}}).error(), "图片数据不完整");
}

TEST(CaptureBuilding, PixelLimit) {
  // One byte a pixel keeps the largest picture at 64,000,000 bytes; RGB would need three times
  // that.
  const auto grey = [](std::uint32_t w, std::uint32_t h) { return image::fixtures::png_of(solid(w, h, image::ColorType::l8)); };
  EXPECT_TRUE(decode_limited_image(grey(8000, 8000), PictureFormat::png));
  // 64,008,000 pixels, one column over the limit. A header alone is enough, which shows that the
  // refusal comes before the pixel data is needed.
  EXPECT_EQ(decode_limited_image(image::fixtures::png_header_only(8001, 8000), PictureFormat::png).error(),
            "图片超过 6400 万像素");
  // Only 163,850 pixels, so the side limit is what refuses it. The decoder reports that on
  // opening, hence the format message.
  EXPECT_EQ(decode_limited_image(image::fixtures::png_header_only(16'385, 10), PictureFormat::png).error(), "图片格式无效");
}

TEST(CaptureBuilding, KindsAndTexts) {
  const auto text = build_history_capture({{"CF_UNICODETEXT", utf16z("hello")}}).value();
  EXPECT_EQ(text.kind, "text");
  EXPECT_EQ(text.text, "hello");
  EXPECT_EQ(text.thumbnail, std::nullopt);
  // White space alone is not worth an entry when the kind is plain text.
  EXPECT_EQ(build_history_capture({{"CF_UNICODETEXT", utf16z(" \t\n")}}).error(), "剪贴板中没有可保存的内容");

  const auto rich = build_history_capture({{"Rich Text Format", "{\\rtf1 {\\pict 00}}"}}).value();
  EXPECT_EQ(rich.kind, "rich");
  // U+FFFC, the object replacement character, stands where the picture was.
  EXPECT_EQ(rich.text, "\xEF\xBF\xBC");
  const auto empty_rich = build_history_capture({{"Rich Text Format", "{\\rtf1 }"}}).value();
  // Unlike blank plain text, a rich entry without text is accepted.
  EXPECT_EQ(empty_rich.kind, "rich");
  EXPECT_EQ(empty_rich.text, "");
  // The "{\rtf" prefix is compared with case.
  EXPECT_EQ(build_history_capture({{"Rich Text Format", "{\\RTF1 x}"}}).error(), "RTF 格式无效");

  const auto html = build_history_capture({{"HTML Format", build_cf_html("<p>a</p><p>b &amp; c</p>")}}).value();
  EXPECT_EQ(html.kind, "rich");
  // The paragraph break becomes a newline and the entity is decoded.
  EXPECT_EQ(html.text, "a\nb & c");
  EXPECT_EQ(build_history_capture({{"HTML Format", "no header"}}).error(), "剪贴板 HTML 无效");
  // The text formats win over the rich ones.
  EXPECT_EQ(rtf_to_plain_text({{"CF_UNICODETEXT", utf16z("t")}, {"HTML Format", build_cf_html("h")}}).value(), "t");
}

TEST(CaptureBuilding, FileLists) {
  storage::test_support::TempDir dir;
  const std::string a = (dir.path() / "a.txt").string();
  const std::string b = (dir.path() / "b 文件.txt").string();
  std::ofstream(a) << "a";
  std::ofstream(b) << "b";
  fs::create_directory(dir.path() / "folder");
  // The overload with an error code reports a refused link without throwing, so the test can be
  // skipped instead of failing.
  std::error_code no_link;
  fs::create_symlink(a, dir.path() / "link", no_link);
  if (no_link) GTEST_SKIP() << "this system makes no symbolic links (a privilege on Windows)";

  const auto files = build_history_capture({build_file_drop_format({a, b})}).value();
  EXPECT_EQ(files.kind, "files");
  EXPECT_EQ(files.files, (std::vector<std::string>{a, b}));
  // The entry's text is the paths in their copied order, with no newline at the end.
  EXPECT_EQ(files.text, a + "\n" + b);

  // The link points to a.txt, a regular file, and is still refused because links are not followed.
  for (const auto& unusable : {(dir.path() / "folder").string(), (dir.path() / "link").string(),
                               (dir.path() / "missing").string()}) {
    EXPECT_EQ(build_history_capture({build_file_drop_format({unusable})}).error(),
              "文件不可用或不是普通文件；本次历史未保存")
        << unusable;
    // The same paths fail here with the wording for copying, where the capture above has the
    // wording for saving.
    EXPECT_EQ(check_file_list_paths({build_file_drop_format({unusable})}).error(),
              "文件不可用或不是普通文件；未复制任何文件");
  }
  // A share's path fails the path rule before the disk is asked.
  EXPECT_EQ(build_history_capture({build_file_drop_format({"\\\\server\\share\\x"})}).error(),
            "仅支持普通本地文件，最多 256 个；未保存本次文件列表");
  // One path over the limit of 256. Repeated paths count each time, as nothing removes duplicates.
  EXPECT_EQ(derive_file_list({build_file_drop_format(std::vector<std::string>(257, a))}).error(),
            "仅支持普通本地文件，最多 256 个；未保存本次文件列表");
  EXPECT_TRUE(check_file_list_paths({{"CF_UNICODETEXT", utf16z("x")}}));

  // The ANSI form, in the system code page, and the damaged headers.
  std::string ansi = std::string("\x14\0\0\0", 4) + std::string(16, '\0') + a + '\0' + "/caf\xE9" + std::string(2, '\0');
  // The offset 0x14 and 16 zero bytes make a 20-byte header; the zero flag at byte 16 selects the
  // ANSI form. Of the last two zeros, one ends the name and the other the list.
  EXPECT_EQ(derive_file_list({{"CF_HDROP", ansi}}).value(), (std::vector<std::string>{a, "/café"}));
  // Too short to hold even the four-byte offset.
  EXPECT_EQ(derive_file_list({{"CF_HDROP", "abc"}}).error(), "文件路径格式无效");
  // Offset 19 points into the 20-byte header.
  EXPECT_EQ(derive_file_list({{"CF_HDROP", std::string("\x13\0\0\0", 4) + std::string(20, '\0')}}).error(),
            "文件路径格式无效");
  // The name is there, but no double zero ends the list.
  EXPECT_EQ(derive_file_list({{"CF_HDROP", std::string("\x14\0\0\0", 4) + std::string(16, '\0') + "/a"}}).error(),
            "文件路径列表不完整");
  std::string wide = build_file_drop_format({a}).bytes;
  // Bytes 20 and 21 are the first unit after the header; 00 D8 in little-endian order is 0xD800.
  wide[20] = '\0';
  wide[21] = '\xD8';  // a lone high surrogate first
  EXPECT_EQ(derive_file_list({{"CF_HDROP", wide}}).error(), "文件路径编码无效");
  // The added zeros make sure that a double zero is found, so the refusal comes from the empty
  // path and not from an unfinished list.
  std::string empty_list = build_file_drop_format({}).bytes;
  EXPECT_EQ(derive_file_list({{"CF_HDROP", empty_list + std::string(2, '\0')}}).error(),
            "仅支持普通本地文件，最多 256 个；未保存本次文件列表");
}

TEST(Fragments, HtmlFragmentOffsets) {
  // Offsets count bytes from the start of the block: the padding ends at 105 and 125 letters reach
  // 230, which leaves "tail" outside.
  std::string block = "Version:0.9\r\nStartFragment:0000000105\r\nEndFragment:0000000230\r\n";
  block.resize(105, ' ');
  block += std::string(125, 'x') + "tail";
  EXPECT_EQ(extract_html_fragment(block).value(), std::string(125, 'x'));
  // An unreadable value is passed over and the next line with the same key is used; blanks and a
  // plus sign are accepted. Equal offsets give an empty fragment.
  EXPECT_EQ(extract_html_fragment("StartFragment:x\nStartFragment: +2 \nEndFragment:2\n").value(), "");
  // The negative value is passed over too. Byte 2 of the block is the "a" of "StartFragment".
  EXPECT_EQ(extract_html_fragment("StartFragment:-5\nStartFragment:2\nEndFragment:3\n").value(), "a");
  // Keys are compared with case, so this block has no start.
  EXPECT_EQ(extract_html_fragment("startfragment:0\nEndFragment:1").error(), "剪贴板 HTML 无效");
  // The block is 30 bytes long, so 31 lies one past its end, while 30 below takes all of it.
  EXPECT_EQ(extract_html_fragment("StartFragment:0\nEndFragment:31").error(), "剪贴板 HTML 无效");
  EXPECT_EQ(extract_html_fragment("StartFragment:0\nEndFragment:30").value(), "StartFragment:0\nEndFragment:30");
  // The EndFragment line starts at byte 4117, beyond the part that is searched for keys.
  std::string late = "StartFragment:0\n" + std::string(4100, ' ') + "\nEndFragment:1\n";
  EXPECT_EQ(extract_html_fragment(late).error(), "剪贴板 HTML 无效");
  // The two lines take 32 bytes, so the fragment is just the first byte of a three-byte character.
  EXPECT_EQ(extract_html_fragment("StartFragment:32\nEndFragment:33\n\xE4\xB8\xAD").error(), "剪贴板 HTML 编码无效");
}

TEST(Fragments, ScreenshotHeaders) {
  EXPECT_EQ(decode_dib_screenshot("abc", kScreenshotFileLimit).error(), "截图数据不完整");
  std::string core(12, '\0');
  // A 12-byte header is complete here but not a supported kind.
  core[0] = 12;
  EXPECT_EQ(decode_dib_screenshot(core, kScreenshotFileLimit).error(), "暂不支持此截图格式");
  std::string block = dib(2, 2);
  const auto file = decode_dib_screenshot(block, kScreenshotFileLimit).value();
  EXPECT_EQ(file.substr(0, 2), "BM");
  EXPECT_EQ(file.substr(14), block);
  // Byte 10 is the lowest byte of the pixel offset: 14 for the file header and 40 for the picture
  // header.
  EXPECT_EQ(static_cast<unsigned char>(file[10]), 54);  // 24-bit: no palette
  // The limit applies to the finished file, which is 14 bytes longer than the block; this limit is
  // one byte short.
  EXPECT_EQ(decode_dib_screenshot(block, block.size() + 13).error(), "截图过大或数据不完整");
  std::string rle = block;
  // Byte 16 starts the compression field, where 1 means run-length encoding. The depth changed
  // below is at byte 14.
  rle[16] = 1;
  EXPECT_EQ(decode_dib_screenshot(rle, kScreenshotFileLimit).error(), "暂不支持此截图格式");
  std::string two_bit = block;
  two_bit[14] = 2;
  EXPECT_EQ(decode_dib_screenshot(two_bit, kScreenshotFileLimit).error(), "暂不支持此截图格式");
}

// A header of `header_size` bytes with the bit depth, compression and palette count, padded
// with zeros to `size` bytes.
std::string dib_header(std::uint32_t header_size, std::uint16_t bits, std::uint32_t compression,
                       std::size_t size) {
  std::string block(size, '\0');
  // Writes little-endian, lowest byte first, whatever the byte order of the machine.
  const auto put = [&block](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) block[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put(0, header_size);
  block[14] = static_cast<char>(bits & 0xFF);
  put(16, compression);
  return block;
}

TEST(Fragments, ScreenshotPixelOffsetsAndSizeLimit) {
  struct Case {
    const char* name;
    std::string block;
    std::size_t limit;
    std::variant<std::uint32_t, std::string> expected;  // the pixel offset, or the refusal
  };
  // The offset is 14 plus the header plus what stands before the pixels: nothing for 24 bits, 256
  // x 4 = 1024 palette bytes for 8 bits (1078), and 12 bytes of masks after a 40-byte header (66).
  // A 124-byte header holds the masks itself, so 14 + 124 = 138. At the limit, 8,388,594 + 14 is
  // exactly 8,388,608.
  const std::vector<Case> cases = {
      {"24-bit, no palette", dib_header(40, 24, 0, 52), kScreenshotFileLimit, 54u},
      {"8-bit, the full palette", dib_header(40, 8, 0, 1068), kScreenshotFileLimit, 1078u},
      {"32-bit bit fields after a 40-byte header", dib_header(40, 32, 3, 56), kScreenshotFileLimit, 66u},
      {"32-bit bit fields inside a 124-byte header", dib_header(124, 32, 3, 128), kScreenshotFileLimit, 138u},
      {"a header and no pixels", dib_header(40, 24, 0, 40), kScreenshotFileLimit, std::string("截图过大或数据不完整")},
      {"at the limit", dib_header(40, 24, 0, 8'388'594), 8'388'608, 54u},
      {"one byte over the limit", dib_header(40, 24, 0, 8'388'595), 8'388'608, std::string("截图过大或数据不完整")},
  };
  for (const auto& c : cases) {
    const auto file = decode_dib_screenshot(c.block, c.limit);
    if (const auto* text = std::get_if<std::string>(&c.expected)) {
      EXPECT_EQ(file.error(), *text) << c.name;
      // A refused case has no file, so the checks below must not run.
      continue;
    }
    ASSERT_TRUE(file) << c.name << ": " << file.error();
    const auto byte = [&file](int i) { return std::uint32_t{static_cast<unsigned char>((*file)[i])}; };
    // Three bytes are enough, as the expected offsets stay far below 2^24.
    EXPECT_EQ(byte(10) | byte(11) << 8 | byte(12) << 16, std::get<std::uint32_t>(c.expected)) << c.name;
    EXPECT_EQ(file->size(), c.block.size() + 14) << c.name;
  }
}

}  // namespace
}  // namespace quillet::clipboard_history
