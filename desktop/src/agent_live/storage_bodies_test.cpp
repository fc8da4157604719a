/*
 * Runs the blocking bodies on a real notes database in a temporary folder, and once on the lab
 * substitute that has no usable storage. The tests check the described attachments down to their
 * JSON text, the errors for bad references and bad queries, and the empty answer for a missing
 * page. The storage error log is read as well, to show that a good run adds nothing to it.
 */
#include "agent_live/storage_bodies.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "json/codec.hpp"
#include "storage/files.hpp"
#include "storage/test_fixtures.hpp"

namespace quillet::agent_live {
namespace {

namespace fs = std::filesystem;
using storage::test_support::TempDir;

// Bad JSON is reported as a test failure and gives a default value, so the caller does not
// dereference a failed result.
json::Value parse(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value();
}

struct StorageBodiesFixture : ::testing::Test {
  TempDir root;
  // Opened from root's path, so root must be declared before it; the folder then also outlives the
  // open database.
  storage::Storage storage = storage::open_notes_database(root.path());
  fs::path log = root.path() / "logs" / "storage-error.txt";

  // Counts line feeds, and a log that does not exist counts as 0.
  std::size_t log_lines() {
    const auto bytes = storage::test_support::file_bytes(log);
    return bytes ? static_cast<std::size_t>(std::count(bytes->begin(), bytes->end(), '\n')) : 0;
  }
  std::string register_ref() {
    const fs::path file = root.path() / "report.pdf";
    // The stream is a temporary and closes at the end of this statement, so the content is on disk
    // before the file is registered.
    std::ofstream(file) << "pdf";
    auto info = storage.run([&](storage::OpenStore& store) { return storage::register_file_ref(store, file.string()); });
    EXPECT_TRUE(info) << info.error();
    return info ? info->ref_id : std::string();
  }
};

TEST_F(StorageBodiesFixture, AttachmentsGainTheirFileAndOtherItemsStayAsTheyAre) {
  // Five items: one with an old "file" to replace, three that must pass through (a numeric refId,
  // plain text, an object without refId), and one that gains its "file" for the first time.
  ASSERT_FALSE(storage.unavailable_text()) << *storage.unavailable_text();
  const std::string ref = register_ref();
  json::Array items = *parse(R"([{"refId":")" + ref + R"(","file":"old","kind":"file"},{"refId":5},"text",{"kind":"image"},)"
                             R"({"refId":")" + ref + R"("}])")
                           .if_array();
  // items is passed as a copy, which leaves the original for the comparison further down.
  auto described = describe_agent_attachments_blocking(storage, items);
  ASSERT_TRUE(described) << described.error();
  ASSERT_EQ(described->size(), 5u);
  const json::Value* file = (*described)[0].find("file");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(json::to_text(*file), R"({"available":true,"name":"report.pdf","path":)" +
                                      json::to_text(json::Value((root.path() / "report.pdf").string())) +
                                      R"(,"refId":")" + ref +
                                      R"(","type":"file"})");
  // The item's other members survive when "file" is replaced.
  EXPECT_EQ(*(*described)[0].find("kind"), json::Value("file"));
  EXPECT_EQ(*(*described)[4].find("file"), *file);
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ((*described)[i], items[i]);
  EXPECT_EQ(log_lines(), 0u);
}

TEST_F(StorageBodiesFixture, AnInvalidReferenceEndsTheBody) {
  const std::string ref = register_ref();
  // One reference is a character shorter than 64, the other has the full length but capital
  // letters; both are refused with the same text.
  for (const std::string& bad : {std::string(63, 'a'), std::string(64, 'A')}) {
    SCOPED_TRACE(bad);
    // A good reference comes first, so the body has already described one item when it fails, and
    // still the answer is only the error.
    json::Array items{json::Object{{"refId", ref}}, json::Object{{"refId", bad}}, json::Object{{"refId", "zz"}}};
    auto described = describe_agent_attachments_blocking(storage, std::move(items));
    ASSERT_FALSE(described);
    EXPECT_EQ(described.error(), "无效文件引用");
  }
}

TEST_F(StorageBodiesFixture, QueryPaginationErrorsAndDocumentsMissingAreNull) {
  // The limits 0 and 101 are refused, while the offset and scope stay the same.
  for (const std::uint32_t limit : {0U, 101U}) {
    auto list = query_agent_pages_blocking(storage, "", "all", 0, limit, {});
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error(), "Invalid query or pagination");
  }
  // The limit is 10 here, so the refusal comes from the scope name.
  auto scope = query_agent_pages_blocking(storage, "", "trash", 0, 10, {});
  ASSERT_FALSE(scope);
  EXPECT_EQ(scope.error(), "Invalid query or pagination");
  for (const bool deleted : {false, true}) {
    auto document = read_agent_document_blocking(storage, "", deleted);
    // Two layers are checked: the call itself succeeds, and the optional inside it is empty.
    ASSERT_TRUE(document) << document.error();
    EXPECT_FALSE(*document);
  }
}

TEST(StorageBodiesLab, UnavailableStorageAnswersItsText) {
  storage::Storage lab = storage::Storage::lab_substitute();
  // There are no items to look up, so the error comes from the storage itself and not from a
  // reference.
  auto described = describe_agent_attachments_blocking(lab, {});
  ASSERT_FALSE(described);
  EXPECT_EQ(described.error(), "请使用保存原型入口");
}

}  // namespace
}  // namespace quillet::agent_live
