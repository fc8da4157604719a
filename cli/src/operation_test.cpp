/*
 * Runs whole command lines through the parser and operation_from_command and compares the
 * operation's JSON, so a change in parsing, in completion or in the JSON writer shows up here. The
 * helper built folds the three outcomes (usage error, client failure, operation) into one string.
 * Further tests cover the input limits, the JSON nesting limit and the splitting of text into
 * paragraphs.
 */
#include "operation.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "command_line.hpp"
#include "support/temp_folder.hpp"

namespace cli {
namespace {

std::string operation_json(const agent::Operation& operation) {
  std::string out;
  agent::write_operation(out, operation);
  return out;
}

// The operation's JSON, or "<category>: <message>" of the client failure.
std::string built(std::vector<std::string> words, bool has_request_id = false) {
  // The parser expects the program name first, so the cases can leave it out.
  words.insert(words.begin(), "quillet-cli");
  auto parsed = parse_arguments(words);
  // Help and version requests land here too, since they also come back as something other than
  // Cli.
  if (!std::holds_alternative<Cli>(parsed)) return "usage error";
  auto operation = operation_from_command(std::get<Cli>(std::move(parsed)).command, has_request_id);
  if (!operation) {
    const auto& response = operation.error();
    // EXPECT rather than ASSERT, because GoogleTest's fatal assertions need a function returning
    // void.
    EXPECT_EQ(response.outcome.state, "notApplied");
    EXPECT_TRUE(response.outcome.data.is_null());
    return response.outcome.error->category + ": " + response.outcome.error->message;
  }
  return operation_json(*operation);
}

// One row or more per subcommand, with defaults spelled out in the expected JSON: scope "all",
// offset 0, limit 50, poster 0. A new default or a renamed key has to be changed here as well.
TEST(OperationFromCommand, EverySubcommand) {
  // Relative paths are completed against the current folder, so the expected text is built from
  // it: "icons/../a.gif" must become this folder plus "/a.gif", although no such file has to
  // exist.
  const std::string cwd = std::filesystem::current_path().string();
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  // Rows worth knowing: revision 18446744073709551615 is the largest unsigned 64-bit value and
  // must survive unrounded. In edit-text a "from" above "to" passes through, as the client does
  // not compare them. "a\r\nb\rc\n" gives four paragraphs, the last one empty. Document input " []
  // " is accepted although it is no document, and for the repeated key "a" the last value, 3,
  // wins, with keys written in sorted order. Text given to create keeps its byte-order mark and
  // its CR LF.
  const std::vector<Case> cases = {
      {{"status"}, R"({"type":"status"})"},
      {{"import-icon", "icons/../a.gif", "--name", "N", "--poster", "3"},
       R"({"type":"importIcon","path":")" + cwd + R"(/a.gif","name":"N","poster":3})"},
      {{"import-icon", "/x/./y//z.webp", "--name", "N"}, R"({"type":"importIcon","path":"/x/y/z.webp","name":"N","poster":0})"},
      {{"result"}, "invalidInput: result requires original --request-id, --instance and --expires-at"},
      {{"list"}, R"({"type":"list","scope":"all","offset":0,"limit":50})"},
      {{"search", "q", "--scope", "archived", "--offset", "5", "--limit", "7"},
       R"({"type":"search","query":"q","scope":"archived","offset":5,"limit":7})"},
      {{"create", "--text", "\xEF\xBB\xBFhi\r\n"}, "{\"type\":\"create\",\"title\":\"\",\"text\":\"\xEF\xBB\xBFhi\\r\\n\"}"},
      {{"create", "--title", "T", "--text", "x"}, R"({"type":"create","title":"T","text":"x"})"},
      {{"read", "p", "--format", "text", "--scope", "deleted"}, R"({"type":"read","id":"p","scope":"deleted"})"},
      {{"append", "p", "--text", "a\tb"}, R"({"type":"append","id":"p","text":"a\tb"})"},
      {{"attach", "p", "/d/b.pdf", "/d/x/../a.png", "--as-files"},
       R"({"type":"attach","id":"p","paths":["/d/b.pdf","/d/a.png"],"referenceOnly":true})"},
      {{"attach", "p", "/d/x/..", "/d/.", "/d/a.png/", "/"},
       R"({"type":"attach","id":"p","paths":["/d","/d","/d/a.png/","/"],"referenceOnly":false})"},
      {{"attach", "p", "rel.png"}, R"({"type":"attach","id":"p","paths":[")" + cwd + R"(/rel.png"],"referenceOnly":false})"},
      {{"attachments", "p"}, R"({"type":"attachments","id":"p","scope":"all","offset":0,"limit":50})"},
      {{"image", "p", "a", "--scope", "deleted"}, R"({"type":"image","id":"p","asset":"a","scope":"deleted"})"},
      {{"rename", "p", "--revision", "18446744073709551615", "--title", "新"},
       R"({"type":"rename","id":"p","revision":18446744073709551615,"title":"新"})"},
      {{"replace", "p", "--revision", "1", "--text", "a\r\nb\rc\n"},
       R"({"type":"replace","id":"p","revision":1,"document":{"content":[)"
       R"({"content":[{"text":"a","type":"text"}],"type":"paragraph"},)"
       R"({"content":[{"text":"b","type":"text"}],"type":"paragraph"},)"
       R"({"content":[{"text":"c","type":"text"}],"type":"paragraph"},{"type":"paragraph"}],"type":"doc"}})"},
      {{"replace", "p", "--revision", "1", "--text", ""},
       R"({"type":"replace","id":"p","revision":1,"document":{"content":[{"type":"paragraph"}],"type":"doc"}})"},
      {{"replace", "p", "--revision", "1", "--format", "document", "--text", " [] "},
       R"({"type":"replace","id":"p","revision":1,"document":[]})"},
      {{"replace", "p", "--revision", "1", "--format", "document", "--text", R"({"b":1,"a":2,"a":3})"},
       R"({"type":"replace","id":"p","revision":1,"document":{"a":3,"b":1}})"},
      {{"replace", "p", "--revision", "1", "--format", "document", "--text", "{"},
       "invalidInput: EOF while parsing an object at line 1 column 1"},
      {{"edit-text", "p", "--revision", "2", "--block", "b", "--from", "4294967295", "--to", "0", "--text", "x"},
       R"({"type":"editText","id":"p","revision":2,"block":"b","from":4294967295,"to":0,"text":"x"})"},
      {{"replace-block", "p", "--revision", "2", "--block", "b", "--text", R"({"type":"paragraph","attrs":{"id":"b"}})"},
       R"({"type":"replaceBlock","id":"p","revision":2,"block":"b","node":{"attrs":{"id":"b"},"type":"paragraph"}})"},
      {{"replace-block", "p", "--revision", "2", "--block", "b", "--text", "1 2"},
       "invalidInput: trailing characters at line 1 column 3"},
      {{"task", "p", "--revision", "2", "--block", "b", "--checked", "false"},
       R"({"type":"task","id":"p","revision":2,"block":"b","checked":false})"},
      {{"reorder", "c", "a", "b"}, R"({"type":"reorder","ids":["c","a","b"]})"},
      {{"archive", "p", "--revision", "4"}, R"({"type":"archive","id":"p","revision":4})"},
      {{"unarchive", "p", "--revision", "4"}, R"({"type":"unarchive","id":"p","revision":4})"},
      {{"restore", "p", "--revision", "4"}, R"({"type":"restore","id":"p","revision":4})"},
      {{"open", "p"}, R"({"type":"open","id":"p"})"},
      {{"expand"}, R"({"type":"expand"})"},
      {{"collapse"}, R"({"type":"collapse"})"},
  };
  // The subcommand name is printed on failure, because rows carry no other label.
  for (const auto& c : cases) EXPECT_EQ(built(c.args), c.expected) << c.args[0];
  // The counterpart of the failing "result" row: with a request id the same words succeed, and the
  // operation carries nothing but its type.
  EXPECT_EQ(built({"result"}, true), R"({"type":"result"})");
}

// Shows which limit each subcommand applies: create, append, edit-text and plain replace take the
// text limit, replace with a document and replace-block the larger JSON one.
TEST(OperationFromCommand, InputLimitsPerSubcommand) {
  const ::test_support::TempFolder temp("cli-op");
  const auto& folder = temp.path();
  // Returns the full path as a string, ready to be passed to --file.
  const auto write = [&folder](const std::string& name, const std::string& bytes) {
    std::ofstream(folder / name, std::ios::binary) << bytes;
    return (folder / name).string();
  };
  // Exactly the text limit; the next file has one byte more.
  const std::string text_max = write("t", std::string(524288, 'a'));
  const std::string text_over = write("t1", std::string(524289, 'a'));
  // 2097150 letters and two quotes make 2097152 bytes, exactly the JSON limit, and form one valid
  // JSON string.
  std::string json_max_bytes = "\"" + std::string(2097150, 'a') + "\"";
  const std::string json_max = write("j", json_max_bytes);
  // One byte too long and also invalid UTF-8, so the expected size error proves that neither
  // decoding nor parsing ran first.
  const std::string json_over = write("j1", std::string(2097153, '\xFF'));

  // The letter "a" needs no escaping in JSON, so the output is the empty form plus 524288
  // characters.
  EXPECT_EQ(built({"create", "--file", text_max}).size(), std::string(R"({"type":"create","title":"","text":""})").size() + 524288);
  EXPECT_EQ(built({"append", "p", "--file", text_over}), "invalidInput: Input exceeds size limit");
  EXPECT_EQ(built({"edit-text", "p", "--revision", "1", "--block", "b", "--from", "0", "--to", "0", "--file", text_over}),
            "invalidInput: Input exceeds size limit");
  EXPECT_EQ(built({"replace", "p", "--revision", "1", "--file", text_over}), "invalidInput: Input exceeds size limit");
  // Looks for the end of the string followed by the closing brace, which shows that the value
  // arrived uncut without comparing two megabytes.
  EXPECT_NE(built({"replace", "p", "--revision", "1", "--format", "document", "--file", json_max}).find("aaaa\"}"),
            std::string::npos);
  // Here the start of the value is matched, which also pins the key "node".
  EXPECT_NE(built({"replace-block", "p", "--revision", "1", "--block", "b", "--file", json_max}).find("\"node\":\"aaa"),
            std::string::npos);
  EXPECT_EQ(built({"replace-block", "p", "--revision", "1", "--block", "b", "--file", json_over}),
            "invalidInput: Input exceeds size limit");
  // A file that cannot be opened is reported as invalidInput as well, with the system's text.
  EXPECT_EQ(built({"create", "--file", (folder / "none").string()}),
            "invalidInput: No such file or directory (os error 2)");
}

TEST(OperationFromCommand, JsonInputNestingLimit) {
  // nested(3) gives "[[[]]]".
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // 127 levels are the deepest accepted input; the search for the innermost brackets shows that
  // the nesting was kept.
  EXPECT_NE(built({"replace", "p", "--revision", "1", "--format", "document", "--text", nested(127)}).find("[[[]]]"),
            std::string::npos);
  // rfind from position 0 can only match at the start, so this is a prefix test; the column number
  // after it is left open.
  EXPECT_EQ(built({"replace", "p", "--revision", "1", "--format", "document", "--text", nested(128)})
                .rfind("invalidInput: recursion limit exceeded at line 1 column ", 0),
            0u);
}

TEST(TextToDocument, LinesBecomeParagraphs) {
  EXPECT_EQ(json::to_text(text_to_document("")), R"({"content":[{"type":"paragraph"}],"type":"doc"})");
  // One line feed separates two lines, both empty, hence two paragraphs.
  EXPECT_EQ(json::to_text(text_to_document("\n")),
            R"({"content":[{"type":"paragraph"},{"type":"paragraph"}],"type":"doc"})");
  // A lone CR and then a CR LF make two breaks, so there are three paragraphs; the space and tab
  // around "x" are kept.
  EXPECT_EQ(json::to_text(text_to_document("\r\r\n x\t")),
            R"({"content":[{"type":"paragraph"},{"type":"paragraph"},)"
            R"({"content":[{"text":" x\t","type":"text"}],"type":"paragraph"}],"type":"doc"})");
}

}  // namespace
}  // namespace cli
