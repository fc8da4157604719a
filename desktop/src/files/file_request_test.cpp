// Which web messages are file requests, and the answer's payload.
#include <gtest/gtest.h>

#include "files/file_request.hpp"
#include "json/codec.hpp"
#include "base/try.hpp"

namespace quillet::files {
namespace {

// The origin alone, without a closing slash; the messages below add a path to it.
constexpr std::string_view kApp = "http://127.0.0.1:4100";
const std::string kId = "0123456789abcdef0123456789abcdef0123";  // 36 bytes

// A message that passes the sender check unless a test changes it. Its address carries a path and
// a fragment, so the check has to compare the origin and not the whole address.
WebMessage message(std::string json, std::vector<std::optional<std::string>> objects = {"/a.txt"}) {
  return {std::move(json), std::string(kApp) + "/index.html#token=x", std::move(objects)};
}

TEST(FileRequest, TakesTheObjectOrItsJsonTextFromTheOwnOrigin) {
  const std::string object = R"({"kind":"quillet-files","request":")" + kId + R"(","referenceOnly":true})";
  // The second form is the object's text as a quoted and escaped JSON string, which takes a second
  // parse to read.
  for (const auto& text : {object, json::to_json(json::Value(object))}) {
    const auto request = read_file_request(message(text), kApp);
    ASSERT_TRUE(request) << text;
    EXPECT_EQ(request->request, kId);
    EXPECT_EQ(request->paths.value(), std::vector<std::string>{"/a.txt"});
    EXPECT_TRUE(request->reference_only);
  }
  // The string "true" is not a JSON true: the request is taken, but its flag stays off.
  const auto text_true =
      read_file_request(message(R"({"kind":"quillet-files","request":")" + kId + R"(","referenceOnly":"true"})"), kApp);
  ASSERT_TRUE(text_true);
  EXPECT_FALSE(text_true->reference_only);
}

TEST(FileRequest, IgnoresOtherMessagesAndSenders) {
  const auto with = [](std::string request, std::string kind = "quillet-files") {
    return R"({"kind":")" + kind + R"(","request":")" + request + R"("})";
  };
  // Ids of 35 and 37 bytes, another kind, text that is no JSON, and a valid JSON string whose
  // content does not parse.
  for (const auto& text : {with(kId.substr(1)), with(kId + "x"), with(kId, "files"), std::string("not json"),
                           json::to_json(json::Value(std::string("{broken")))}) {
    EXPECT_FALSE(read_file_request(message(text), kApp)) << text;
  }
  // The content is valid here, so only the sender can be the reason for the refusal.
  WebMessage foreign = message(with(kId));
  foreign.source = "http://evil.example/";
  EXPECT_FALSE(read_file_request(foreign, kApp));
  foreign.source.reset();
  EXPECT_FALSE(read_file_request(foreign, kApp));
}

TEST(FileRequest, WithoutUsableFileObjectsTheRequestCarriesTheRefusal) {
  const std::string text = R"({"kind":"quillet-files","request":")" + kId + R"("})";
  // No object, one more than the 64 allowed, and a non-file after a good file, which spoils the
  // whole list.
  for (auto objects : {std::vector<std::optional<std::string>>{}, std::vector<std::optional<std::string>>(65, "/a"),
                       std::vector<std::optional<std::string>>{"/a", std::nullopt}}) {
    const auto request = read_file_request(message(text, objects), kApp);
    // The request itself is still taken, or the page would get no answer to its id.
    ASSERT_TRUE(request);
    EXPECT_EQ(request->paths.error(), kNoLocalFilesText);
  }
  WebMessage none = message(text);
  // Offering no objects at all is a different state from an empty list, with the same refusal.
  none.objects.reset();
  EXPECT_EQ(read_file_request(none, kApp)->paths.error(), kNoLocalFilesText);
}

TEST(FileRequest, PayloadSortsItsKeys) {
  // The error side, where the text stands directly under "Err".
  EXPECT_EQ(json::to_json(file_input_payload("r", base::fail("bad"))),
            R"({"request":"r","result":{"Err":"bad"}})");
  // Nodes are filled before files, yet "files" comes first in the expected text, and "available"
  // leads although it is the last field set: the order comes from the keys, not from the struct or
  // the calls.
  LocalFileIntake intake;
  intake.nodes.push_back(file_node("id"));
  intake.files.push_back({"id", "n", "/p", true});
  EXPECT_EQ(json::to_json(file_input_payload("r", intake)),
            R"({"request":"r","result":{"Ok":{"files":[{"available":true,"name":"n","path":"/p","refId":"id"}],)"
            R"("nodes":[{"attrs":{"refId":"id"},"type":"file"}]}}})");
}

}  // namespace
}  // namespace quillet::files
