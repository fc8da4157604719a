// Page records: the strict `page` and `live` argument readers, the stored document form and the
// written forms of the storage results.
#include "records/page.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quillet {
namespace {

// Pins the exact JSON and error texts of the page records, so a change of wording, key order or
// null handling fails here. The argument tests run tables of cases: each body is parsed, wrapped
// with a command name, read, and then either written back or reduced to its error, giving one
// string to compare. The later tests skip reading and build records in place, sharing one sample
// page and its expected text. Because comparison is by whole string, adding a field to a record
// means updating every expected text that contains it.
struct Case {
  std::string_view body;  // the whole argument object of the call
  std::string expected;   // the written form of what was read, or the call's error text
};

// Parses text that the test expects to be well formed. EXPECT_TRUE records a failure without
// leaving the function, which matters because the ASSERT macros can't be used in a function
// returning a value. A default Value is returned then, so the calling test carries on. The error
// is streamed only when the check fails, so v.error() isn't touched on success.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << v.error();
  return v ? *v : json::Value();
}

// A page may arrive as an object or as an array in field order: id, schema version, revision,
// title, document. Both are strict, so an unknown key, a missing key or a wrong element count is
// refused. The numbers probe the edges: 4294967295 is the largest u32 and is kept, while
// 4294967296 is refused; 18446744073709551615 is the largest u64 and must survive without rounding
// through a double. A null document is a value, but a document key left out is an error.
TEST(PageRecord, PageArgument) {
  const std::string prefix = "invalid args `page` for command `storage_save`: ";
  const Case cases[] = {
      {R"({"page":["p1",1,1,"t"]})", prefix + "invalid length 4, expected struct Page with 5 elements"},
      {R"({"page":["p1",1,1,"t",null]})",
       R"({"pageId":"p1","schemaVersion":1,"revision":1,"title":"t","document":null})"},
      // Document keys come out sorted at every depth, whatever order the page sent.
      {R"({"page":{"title":"t\"\n","document":{"type":"doc","content":[{"type":"paragraph","attrs":{"z":1,"a":2.5}}]},"revision":18446744073709551615,"schemaVersion":4294967295,"pageId":"p"}})",
       R"({"pageId":"p","schemaVersion":4294967295,"revision":18446744073709551615,"title":"t\"\n","document":{"content":[{"attrs":{"a":2.5,"z":1},"type":"paragraph"}],"type":"doc"}})"},
      {R"({"page":["p1",1,1,"t",{},6]})", prefix + "invalid length 6, expected fewer elements in array"},
      // A wrong value is reported before the length.
      {R"({"page":[5]})", prefix + "invalid type: integer `5`, expected a string"},
      {R"({"page":{"pageId":"p","schemaVersion":1,"revision":1,"title":"t","document":{},"state":"daily"}})",
       prefix + "unknown field `state`, expected one of `pageId`, `schemaVersion`, `revision`, `title`, `document`"},
      {R"({"page":{"pageId":"p"}})", prefix + "missing field `schemaVersion`"},
      {R"({"page":{"pageId":"p","schemaVersion":1,"revision":1,"title":"t"}})", prefix + "missing field `document`"},
      {R"({"page":["p",4294967296,1,"t",null]})", prefix + "invalid value: integer `4294967296`, expected u32"},
      {R"({"page":["p",1,-1,"t",null]})", prefix + "invalid value: integer `-1`, expected u64"},
      {R"({"page":["p",1,3.0,"t",null]})", prefix + "invalid type: floating point `3.0`, expected u64"},
      {R"({"page":["p",1,1,null,null]})", prefix + "invalid type: null, expected a string"},
      {R"({"page":"x"})", prefix + "invalid type: string \"x\", expected struct Page"},
      {R"({"page":null})", prefix + "invalid type: null, expected struct Page"},
      {R"({"requestId":"r"})", prefix + "command storage_save missing required key page"},
  };
  for (const auto& c : cases) {
    const json::Value body = parse(c.body);
    auto page = read_page_argument(json::Arguments("storage_save", body));
    // Success and failure fold into one string. A body that should be refused but is read yields
    // page JSON, which can't equal the expected error text, so the case still fails.
    EXPECT_EQ(page ? write_page_response(*page) : page.error(), c.expected) << c.body;
  }
}

// The command name in the error comes from the Arguments object, not from the reader, so one
// reader serves several commands. An empty object reports `pageId` because that is the first field
// found missing.
TEST(PageRecord, PageArgumentNamesTheCommand) {
  const json::Value body = parse(R"({"page":{}})");
  auto page = read_page_argument(json::Arguments("note_link_create", body));
  // ASSERT rather than EXPECT, since calling error() on a result that holds a value is undefined
  // behaviour; the test has to stop here.
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error(), "invalid args `page` for command `note_link_create`: missing field `pageId`");
  // A call made with raw bytes has no keys to look up, so the read fails with its own text, still
  // behind the usual prefix. The command name therefore appears twice in the message.
  auto bytes = read_page_argument(json::Arguments::bytes("agent_validate"));
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(),
            "invalid args `page` for command `agent_validate`: command agent_validate expected a value for key page "
            "but the IPC call used a bytes payload");
}

// Each overlay in the list picks its own form: the second case mixes an array element with an
// object one, and both are written back as objects in declared field order. An error inside an
// element carries no index, only the inner text. An empty list is valid, whereas null or a missing
// key is not, so this argument isn't optional.
TEST(PageRecord, LiveArgument) {
  const std::string prefix = "invalid args `live` for command `note_link_query`: ";
  const Case cases[] = {
      {R"({"live":[]})", "[]"},
      {R"({"live":[["p","t","x",1,["f"]],{"files":[],"pageId":"q","revision":2,"text":"","title":"u"}]})",
       R"([{"pageId":"p","title":"t","text":"x","revision":1,"files":["f"]},{"pageId":"q","title":"u","text":"","revision":2,"files":[]}])"},
      {R"({"live":["x"]})", prefix + "invalid type: string \"x\", expected struct Overlay"},
      {R"({"live":[["p","t","x",1]]})", prefix + "invalid length 4, expected struct Overlay with 5 elements"},
      {R"({"live":[{"pageId":"p","title":"t","text":"x","revision":1}]})", prefix + "missing field `files`"},
      {R"({"live":[{"pageId":"p","title":"t","text":"x","revision":1,"files":[],"open":true}]})",
       prefix + "unknown field `open`, expected one of `pageId`, `title`, `text`, `revision`, `files`"},
      {R"({"live":[["p","t","x",1,[2]]]})", prefix + "invalid type: integer `2`, expected a string"},
      {R"({"live":[["p","t","x",-2,[]]]})", prefix + "invalid value: integer `-2`, expected u64"},
      {R"({"live":{"pageId":"p"}})", prefix + "invalid type: map, expected a sequence"},
      {R"({"live":null})", prefix + "invalid type: null, expected a sequence"},
      {R"({})", prefix + "command note_link_query missing required key live"},
  };
  for (const auto& c : cases) {
    const json::Value body = parse(c.body);
    auto live = read_overlays_argument(json::Arguments("note_link_query", body));
    EXPECT_EQ(live ? write_overlays(*live) : live.error(), c.expected) << c.body;
  }
}

// Equal documents must give equal bytes, so input order can't show through. In the second check
// the first `b`, 1, is replaced by the array; 1e2 becomes 100.0 and -0 becomes -0.0, keeping its
// sign, while 5 and -7 stay integers. The key é starts with byte c3, above the 7a of `z`, and so
// comes last.
TEST(PageRecord, StoredDocumentIsCanonical) {
  EXPECT_EQ(json_value_to_bytes(parse(R"({"type":"doc","content":[]})")), R"({"content":[],"type":"doc"})");
  // Byte order of keys (non-ASCII after ASCII), the last of a repeated key, integers kept,
  // other numbers in the double layout.
  EXPECT_EQ(json_value_to_bytes(parse("{\"\xc3\xa9\":1,\"z\":2,\"b\":1,\"b\":[1e2,-0,5,-7]}")),
            "{\"b\":[100.0,-0.0,5,-7],\"z\":2,\"\xc3\xa9\":1}");
}

// The document is built with `type` before `content`, the reverse of the written order, so each
// use also checks that keys are sorted.
Page sample_page() {
  Page p;
  p.page_id = "p";
  p.schema_version = 1;
  p.revision = 3;
  p.title = "T";
  p.document = json::Object{{"type", "doc"}, {"content", json::Array{}}};
  return p;
}

// Must match sample_page() field for field. It is a string_view, so the tests below convert it to
// std::string before joining it with +.
constexpr std::string_view kSamplePage =
    R"({"pageId":"p","schemaVersion":1,"revision":3,"title":"T","document":{"content":[],"type":"doc"}})";

// Every optional that is empty is written as null instead of being left out, so a reader finds the
// same keys each time: nextOffset is null in the first list and 40 in the second.
TEST(PageRecord, ResultBodies) {
  EXPECT_EQ(write_page_candidate_list({{{"p", "t", "s", 3, "daily"}}, false, std::nullopt}),
            R"({"items":[{"pageId":"p","title":"t","summary":"s","revision":3,"state":"daily"}],"more":false,"nextOffset":null})");
  EXPECT_EQ(write_page_candidate_list({{}, true, 40}), R"({"items":[],"more":true,"nextOffset":40})");
  EXPECT_EQ(write_agent_document({sample_page(), "archived", std::nullopt}),
            std::string(R"({"page":)") + std::string(kSamplePage) + R"(,"state":"archived","from":null})");
  EXPECT_EQ(write_agent_document({sample_page(), "deleted", "daily"}),
            std::string(R"({"page":)") + std::string(kSamplePage) + R"(,"state":"deleted","from":"daily"})");
  EXPECT_EQ(write_save_receipt({"r-1", "p", 4}), R"({"requestId":"r-1","pageId":"p","revision":4})");

  // The settings part is produced by its own writer, so these checks cover where it is nested and
  // not its contents. Changing a default value doesn't break them.
  const std::string settings = write_settings_response(default_settings());
  EXPECT_EQ(write_storage_index({{{"p", "t", "s"}}, default_settings(), std::nullopt}),
            R"({"pages":[{"pageId":"p","title":"t","summary":"s"}],"settings":)" + settings + R"(,"warning":null})");
  EXPECT_EQ(write_storage_snapshot({{sample_page()}, default_settings(), "w"}),
            std::string(R"({"pages":[)") + std::string(kSamplePage) + R"(],"settings":)" + settings +
                R"(,"warning":"w"})");

  EXPECT_EQ(write_search_results({{{"p", "t", "…s…", 2, "archived"}}, true}),
            R"({"items":[{"pageId":"p","title":"t","summary":"…s…","revision":2,"state":"archived"}],"more":true})");
  EXPECT_EQ(write_search_target({sample_page(), {}}),
            std::string(R"({"page":)") + std::string(kSamplePage) + R"(,"files":{}})");
  // The files go in as b, a and come out as a, b: the object is ordered by key, not by insertion.
  EXPECT_EQ(write_search_target({sample_page(), {{"b", "B.png"}, {"a", "A.txt"}}}),
            std::string(R"({"page":)") + std::string(kSamplePage) + R"(,"files":{"a":"A.txt","b":"B.png"}})");
  // The first item has a negative date, which shows the field is signed, and the two items swap
  // which optionals are filled, so a value written under a neighbouring key would be noticed.
  EXPECT_EQ(write_organization_list({{{"p", "t", "s", 9, -5, "archived", std::nullopt},
                                      {"q", "u", "", 1, std::nullopt, std::nullopt, "abc"}},
                                     false}),
            R"({"items":[{"pageId":"p","title":"t","summary":"s","revision":9,"date":-5,"from":"archived","thumbnail":null},)"
            R"({"pageId":"q","title":"u","summary":"","revision":1,"date":null,"from":null,"thumbnail":"abc"}],"more":false})");
  EXPECT_EQ(write_drop_image_info({640, 480, "image/webp"}), R"({"width":640,"height":480,"mime":"image/webp"})");
}

}  // namespace
}  // namespace quillet
