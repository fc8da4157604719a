// The collect's clipboard read against the clipboard model, and its HTML and screenshot forms.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/utf8.hpp"
#include "files/collect.hpp"
#include "image/fixtures.hpp"
#include "image/still_image.hpp"
#include "platform/testing/clipboard_model.hpp"
#include "storage/page_test_support.hpp"

namespace quillet::files {
namespace {

namespace fs = std::filesystem;

// Each UTF-16 unit goes low byte first and two zero bytes close the block, so "t" becomes 74 00 00
// 00.
std::string utf16le(std::string_view text) {
  std::string out;
  for (const char16_t u : base::utf8_to_utf16(text)) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out + std::string(2, '\0');
}

// Builds an "HTML Format" block whose offsets count from the block's first byte. The header is
// measured with placeholder numbers first, which works because the real ones have the same ten
// digits. For "<b>a</b>" the header takes 78 bytes, so the fragment runs from 78 to 86.
std::string html_block(std::string_view fragment, bool offsets = true) {
  const std::string head = "Version:0.9\r\nStartHTML:0\r\n";
  // Without offsets: an end past the block.
  std::string header = head + "StartFragment:+0000000000\r\nEndFragment: 9999999999\r\n";
  const std::size_t start = header.size();
  const std::size_t end = start + fragment.size();
  // Zero-pads to ten digits to keep the header's length fixed; n must have no more than ten
  // digits, or the subtraction wraps.
  auto digits = [](std::size_t n) {
    std::string s = std::to_string(n);
    return std::string(10 - s.size(), '0') + s;
  };
  if (offsets) header = head + "StartFragment:+" + digits(start) + "\r\nEndFragment: " + digits(end) + "\r\n";
  return header + std::string(fragment);
}

// Builds a 2 by 2 bitmap block with zeroed content. `pixels` counts every byte after the header,
// so a palette or colour masks must be included in it. At 24 bits a row of 6 bytes is padded to 8,
// which gives the 16 used below.
std::string dib(std::uint32_t header_size, std::uint16_t bits, std::uint32_t compression, std::size_t pixels) {
  std::string block(header_size + pixels, '\0');
  // Writes the low n bytes of v, lowest first, as the bitmap header stores its numbers.
  auto put = [&block](std::size_t at, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) block[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put(0, header_size, 4);
  put(4, 2, 4);
  put(8, 2, 4);
  put(12, 1, 2);
  put(14, bits, 2);
  put(16, compression, 4);
  return block;
}

// Each test gets its own model clipboard and notes folder, so nothing carries over between tests.
class Collect : public ::testing::Test {
 protected:
  // Passes the clipboard's current sequence number, so the check for a change succeeds, and
  // records the waits instead of sleeping.
  tl::expected<CollectedClipboard, std::string> read() {
    return read_collect_snapshot(clipboard, clipboard.sequence_number(), [this](std::chrono::milliseconds ms) {
      waits.push_back(ms.count());
    });
  }
  // The temporary stream closes at the end of its statement, so the bytes are in the file before
  // the path is handed out.
  std::string file(const std::string& name, const std::string& bytes) {
    const fs::path path = notes.root() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  // Text lies beside the file list, so falling back to it after a refused file would show up as a
  // result instead of the expected error.
  void files_on_clipboard(const std::vector<std::string>& paths) {
    clipboard.set_contents({{"CF_HDROP", platform::file_list_block_utf8(paths)}, {"CF_UNICODETEXT", utf16le("t")}});
  }
  // A failed read or the other alternative throws here, which fails the test.
  std::vector<std::string> images() { return std::get<std::vector<std::string>>(read().value()); }
  CollectedText text() { return std::get<CollectedText>(read().value()); }

  platform::ClipboardModel clipboard;
  storage::test_support::NotesRoot notes;
  // In milliseconds, gathered over all reads of one test.
  std::vector<long> waits;
};

TEST_F(Collect, FilesComeFirstAndAreReadWithinTheirLimits) {
  const std::string png = image::fixtures::png_of(image::fixtures::pattern(2, 2, image::ColorType::rgb8));
  const auto a = file("a.png", png);
  files_on_clipboard({a, a});
  // The same path twice gives two images: the list is not reduced to distinct files.
  EXPECT_EQ(images(), (std::vector<std::string>{png, png}));

  // One more than kMaxCollectImages.
  files_on_clipboard(std::vector<std::string>(5, a));
  EXPECT_EQ(read().error(), kCollectFileCountText);
  files_on_clipboard({"relative/a.png"});
  EXPECT_EQ(read().error(), kCollectNotLocalText);
  fs::create_directories(notes.root() / "folder");
  files_on_clipboard({(notes.root() / "folder").string()});
#ifdef _WIN32
  // Windows opens no folder as a file.
  EXPECT_EQ(read().error(), kCollectFilesUnreadableText);
#else
  // Here a folder can be opened, so it is refused only afterwards, with the text that oversized
  // files get.
  EXPECT_EQ(read().error(), image::kImageTooLargeText);
#endif
  files_on_clipboard({(notes.root() / "missing.png").string()});
  EXPECT_EQ(read().error(), kCollectFilesUnreadableText);
#if !defined(_WIN32)
  // Links (which take a privilege to make on Windows) are not followed, and a FIFO (which
  // Windows has not) is refused at once instead of blocking the read.
  fs::create_symlink(a, notes.root() / "link.png");
  files_on_clipboard({(notes.root() / "link.png").string()});
  EXPECT_EQ(read().error(), kCollectFilesUnreadableText);
  const auto fifo = notes.root() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  files_on_clipboard({fifo.string()});
  EXPECT_EQ(read().error(), image::kImageTooLargeText);
#endif

  // The limit is inclusive: exactly kMaxImageBytes passes and one byte more is refused. The
  // content is no image, so this also shows that the read does not decode it.
  const auto exact = file("exact.png", std::string(image::kMaxImageBytes, 'x'));
  const auto over = file("over.png", std::string(image::kMaxImageBytes + 1, 'x'));
  files_on_clipboard({exact});
  EXPECT_EQ(images().at(0).size(), image::kMaxImageBytes);
  files_on_clipboard({over});
  EXPECT_EQ(read().error(), image::kImageTooLargeText);
}

TEST_F(Collect, PngBeforeTheScreenshotAndTheScreenshotAsABitmapFile) {
  // The screenshot is listed first, so the PNG block wins by preference and not by its place in
  // the list. Its bytes come back unchanged.
  clipboard.set_contents({{"CF_DIB", dib(40, 24, 0, 16)}, {"PNG", "png bytes"}});
  EXPECT_EQ(images(), std::vector<std::string>{"png bytes"});
  clipboard.set_contents({{"CF_DIB", dib(40, 24, 0, 16)}});
  const std::string bitmap = images().at(0);
  EXPECT_EQ(bitmap.substr(0, 2), "BM");
  // A 14-byte file header is put before the block's 40 header bytes and 16 pixel bytes.
  EXPECT_EQ(bitmap.size(), 14U + 56U);
  // The pixel offset is 14 + 40 = 54, which fits in its lowest byte.
  EXPECT_EQ(static_cast<unsigned char>(bitmap[10]), 54);  // pixels right after the header

  struct Case {
    std::string block;
    std::string_view text;
  };
  // In turn: too short for a header, a 12-byte header, 2 bits per pixel, compression 1, and an
  // 8-bit block with 4 bytes where its palette alone needs 1024. That last one is refused with the
  // too-large text.
  for (const Case& c : {Case{"abc", kDibIncompleteText}, Case{dib(12, 24, 0, 4), kDibUnsupportedText},
                        Case{dib(40, 2, 0, 4), kDibUnsupportedText}, Case{dib(40, 24, 1, 4), kDibUnsupportedText},
                        Case{dib(40, 8, 0, 4), kDibTooLargeText}}) {
    EXPECT_EQ(decode_dib_screenshot(c.block, image::kMaxImageBytes).error(), c.text);
  }
  // 8 bits with its 256-entry palette, and bit fields' three masks after a 40-byte header.
  EXPECT_EQ(static_cast<unsigned char>(decode_dib_screenshot(dib(40, 8, 0, 1024 + 4), 1 << 20).value()[11]), 4);
  // Three masks of 4 bytes, then four pixels of 4 bytes.
  EXPECT_TRUE(decode_dib_screenshot(dib(40, 32, 3, 12 + 16), 1 << 20));
  // The limit applies to the finished file: the block's 56 bytes would fit in 69, but with the
  // file header it has 70.
  EXPECT_EQ(decode_dib_screenshot(dib(40, 24, 0, 16), 69).error(), kDibTooLargeText);
}

TEST_F(Collect, TextAndItsHtml) {
  // Surrounding spaces are kept in collected text, while text of spaces alone, as in the next
  // case, counts as nothing to collect.
  clipboard.set_contents({{"CF_UNICODETEXT", utf16le("  a ")}, {"HTML Format", html_block("<b>a</b>")}});
  EXPECT_EQ(text(), (CollectedText{"  a ", "<b>a</b>"}));
  clipboard.set_contents({{"CF_UNICODETEXT", utf16le("  ")}});
  EXPECT_EQ(read().error(), kNothingToCollectText);
  // Unusable HTML beside usable text is dropped without an error; without text, as in the next
  // case, its error is the result.
  clipboard.set_contents({{"CF_UNICODETEXT", utf16le("x")}, {"HTML Format", html_block("<b>", false)}});
  EXPECT_EQ(text(), (CollectedText{"x", ""}));
  clipboard.set_contents({{"HTML Format", html_block("<b>", false)}});
  EXPECT_EQ(read().error(), kHtmlInvalidText);
  // The byte FF occurs nowhere in valid UTF-8.
  clipboard.set_contents({{"HTML Format", html_block("\xff")}});
  EXPECT_EQ(read().error(), kHtmlEncodingText);
  // The unit D800 is a high surrogate without its partner. The length is given because the string
  // starts with a zero byte.
  clipboard.set_contents({{"CF_UNICODETEXT", std::string("\x00\xd8", 2)}});
  EXPECT_EQ(read().error(), kTextEncodingText);
  // One UTF-16 unit past the limit.
  clipboard.set_contents({{"CF_UNICODETEXT", std::string(image::kMaxImageBytes + 2, 'a')}});
  EXPECT_EQ(read().error(), kBlockSizeText);
  clipboard.clear();
  EXPECT_EQ(read().error(), kNothingToCollectText);
}

TEST_F(Collect, FiveAttemptsToOpenAndTheSequenceBeforeAnyFormat) {
  clipboard.set_contents({{"CF_UNICODETEXT", utf16le("x")}});
  // Owner 9 holds the clipboard, so every attempt of the read to open it fails.
  ASSERT_TRUE(clipboard.open(9));
  EXPECT_EQ(read().error(), kCollectBusyText);
  // Four waits lie between five attempts, each double the one before, 300 ms in total; none
  // follows the last attempt.
  EXPECT_EQ(waits, (std::vector<long>{20, 40, 80, 160}));
  clipboard.close(9);
  // A sequence number one ahead stands for a changed clipboard. The text on it is readable, so the
  // error shows that the sequence is checked first. The empty wait function is not called, since
  // the first attempt opens.
  EXPECT_EQ(read_collect_snapshot(clipboard, clipboard.sequence_number() + 1, {}).error(), kCollectChangedText);
  EXPECT_TRUE(clipboard.open(9)) << "the read closed the clipboard";
  clipboard.close(9);
}

TEST_F(Collect, ImportStopsAtTheFirstRefusedImage) {
  const std::string png = image::fixtures::png_of(image::fixtures::pattern(3, 2, image::ColorType::rgb8));
  auto stored = import_collected_images(notes.storage(), {png});
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->at(0).width, 3U);
  // The first image has the same bytes as the one stored above and adds no second row, so the
  // count below stays 1 after the refusal.
  EXPECT_FALSE(import_collected_images(notes.storage(), {png, "not an image", png}));
  EXPECT_EQ(notes.value("SELECT COUNT(*) FROM assets"), "1");
}

}  // namespace
}  // namespace quillet::files
