// Document validation: one case per rule (and for the order between rules), the limits, the
// page-level checks and the search text.
#include "storage/document.hpp"

#include <gtest/gtest.h>

#include "json/codec.hpp"
#include "records/page.hpp"
#include "storage/save.hpp"

namespace quillet::storage {
namespace {

// Feeds JSON documents to the document validator, the save walk and the search-text extractor, and
// compares each answer with a literal or with a second, independent walk. Small builders wrap a
// fragment in an otherwise valid doc, and a helper turns the verdict into one string, "ok" or the
// message, so a case is just a pair of texts. The table of rule cases serves twice: first against
// the validator alone, then through the save, whose single walk has to agree with the separate
// ones. Limits, page fields, the stored form and the search text have tests of their own.
json::Value parse(std::string_view text) {
  auto value = json::parse(text);
  // EXPECT rather than ASSERT, because ASSERT needs a function that returns void. The streamed
  // operands are evaluated only on failure, so error() is not called on a value that parsed.
  EXPECT_TRUE(value) << value.error() << "\n" << text;
  // After a failed parse the caller goes on with a default Value; the failure is already recorded
  // with the text that caused it.
  return value ? std::move(*value) : json::Value();
}

// Starts the walk as the save does: under "root", where doc is the one type allowed, at depth 0
// and with a count of 0, so the doc itself becomes node 1. The collected asset ids are dropped;
// the tests that need them call the page-level functions.
std::string validate(const json::Value& document) {
  std::set<std::string> assets;
  std::uint32_t count = 0;
  auto valid = validate_document(document, "root", 0, count, assets);
  return valid ? std::string("ok") : valid.error();
}

// A doc holding one block.
std::string in_doc(std::string_view block) {
  // The block is pasted in unchecked, so callers may pass several blocks separated by commas, or
  // something that is no node at all, such as a bare string.
  return R"({"type":"doc","content":[)" + std::string(block) + "]}";
}
// A doc holding one paragraph holding one inline node.
std::string in_paragraph(std::string_view node) {
  return in_doc(R"({"type":"paragraph","content":[)" + std::string(node) + "]}");
}
// The attributes passed in must begin with a comma, since they follow the closing quote of assetId
// directly. The id has to be acceptable: the asset id is checked before the sizes and captions, so
// a bad one would hide the rule a case is after.
std::string image(std::string_view extra_attrs) {
  return in_doc(R"({"type":"image","attrs":{"assetId":")" + std::string(64, 'a') + "\"" + std::string(extra_attrs) +
                "}}");
}
// Takes the whole marks value rather than a list of marks, which lets a case pass "{}" and reach
// the not-an-array answer. The text is "x" because an empty one would already fail at step 6.
std::string text_with_marks(std::string_view marks) {
  return in_paragraph(R"({"type":"text","text":"x","marks":)" + std::string(marks) + "}");
}

// Sixty-four lower-case hex digits, the form a refId needs to pass is_digest_text.
const std::string kDigest(64, '0');

// The document is owned because most rows build it by concatenation. The expected message is a
// view and must point at a string literal; a view of a temporary string would dangle once the
// table is returned.
struct Case {
  std::string document;
  std::string_view expected;
};

// Rows are grouped by the step numbers of walk_node, and a new rule belongs in the group of its
// step. Rows that break two rules fix the order between them: a heading with both a text member
// and level 1 answers the text message, since step 6 runs before step 8.
std::vector<Case> validator_cases() {
  // Limits are tested on both sides: width 8192 passes and 8192.5 fails, a caption of 4096 bytes
  // passes and one of 4097 fails. Number kinds matter too: level 2 passes but 2.0 does not,
  // because the rule asks for an unsigned integer. In the task item with a second child, the
  // bulletList is also empty, yet placement (step 5) answers before emptiness (step 11).
  return {
      // Valid shapes.
      {in_doc(R"({"type":"paragraph"})"), "ok"},
      {in_doc(R"({"type":"paragraph","content":[],"attrs":{"blockId":"a-Z_9"}})"), "无效块身份"},
      {in_doc(R"({"type":"heading","attrs":{"level":2,"blockId":"h1"},"content":[{"type":"text","text":"t"},{"type":"hardBreak"}]})"), "ok"},
      {in_doc(R"({"type":"bulletList","attrs":{"blockId":"b"},"content":[{"type":"listItem","attrs":{"blockId":"i"},"content":[{"type":"paragraph"},{"type":"orderedList","attrs":{"start":3,"type":null},"content":[{"type":"listItem","content":[{"type":"paragraph"}]}]}]}]})"), "ok"},
      {in_doc(R"({"type":"taskList","content":[{"type":"taskItem","attrs":{"checked":false},"content":[{"type":"paragraph"}]}]})"), "ok"},
      {in_doc(R"({"type":"noteLink","attrs":{"blockId":"n1","targetPageId":"page-2"}})"), "ok"},
      {in_doc(R"({"type":"file","attrs":{"refId":")" + kDigest + R"("},"content":[]})"), "ok"},
      {in_doc(R"({"type":"horizontalRule"})"), "ok"},
      {image(R"(,"alt":null,"title":"t","width":8192,"height":0.5)"), "ok"},
      // 1. limits are in their own test. 2. not an object.
      {"[]", "无效文档节点"},
      {in_doc(R"("paragraph")"), "无效文档节点"},
      // 3. unknown member, before everything about the type.
      {in_doc(R"({"type":"bogus","id":1})"), "未知文档字段"},
      // 4. type.
      {in_doc(R"({"content":[]})"), "无效文档节点"},
      {in_doc(R"({"type":5})"), "无效文档节点"},
      // 5. placement.
      {R"({"type":"paragraph"})", "文档结构无效"},
      {in_paragraph(R"({"type":"heading","attrs":{"level":2}})"), "文档结构无效"},
      {in_doc(R"({"type":"listItem","content":[{"type":"paragraph"}]})"), "文档结构无效"},
      {in_doc(R"({"type":"text","text":"x"})"), "文档结构无效"},
      {in_doc(R"({"type":"blockquote"})"), "文档结构无效"},
      {in_doc(R"({"type":"taskList","content":[{"type":"taskItem","attrs":{"checked":true},"content":[{"type":"paragraph"},{"type":"bulletList","content":[]}]}]})"), "文档结构无效"},
      // 6. text.
      {in_paragraph(R"({"type":"text","text":""})"), "无效文字节点"},
      {in_paragraph(R"({"type":"text"})"), "无效文字节点"},
      {in_paragraph(R"({"type":"text","text":1})"), "无效文字节点"},
      {in_doc(R"({"type":"paragraph","text":"x"})"), "无效文字属性"},
      {in_doc(R"({"type":"heading","text":"x","attrs":{"level":1}})"), "无效文字属性"},
      // 7. attributes.
      {in_doc(R"({"type":"paragraph","attrs":[]})"), "无效节点属性"},
      {in_doc(R"({"type":"paragraph","attrs":null})"), "无效节点属性"},
      {in_paragraph(R"({"type":"text","text":"x","attrs":{"blockId":"t"}})"), "无效块身份"},
      {in_doc(R"({"type":"paragraph","attrs":{"blockId":""}})"), "无效块身份"},
      {in_doc(R"({"type":"paragraph","attrs":{"blockId":")" + std::string(65, 'a') + R"("}})"), "无效块身份"},
      {in_doc(R"({"type":"paragraph","attrs":{"blockId":null}})"), "无效块身份"},
      {in_doc(R"({"type":"heading","attrs":{"level":3,"blockId":"a b"}})"), "无效块身份"},
      {in_doc(R"({"type":"paragraph","attrs":{"textAlign":"left"}})"), "未知节点属性"},
      {in_doc(R"({"type":"image","attrs":{"src":"https://x/y.png"}})"), "未知节点属性"},
      {in_paragraph(R"({"type":"text","text":"x","attrs":{}})"), "ok"},
      // 8. type rules.
      {in_doc(R"({"type":"heading"})"), "无效标题等级"},
      {in_doc(R"({"type":"heading","attrs":{"level":1}})"), "无效标题等级"},
      {in_doc(R"({"type":"heading","attrs":{"level":3}})"), "无效标题等级"},
      {in_doc(R"({"type":"heading","attrs":{"level":2.0}})"), "无效标题等级"},
      {in_doc(R"({"type":"heading","attrs":{"level":"2"}})"), "无效标题等级"},
      {in_doc(R"({"type":"taskList","content":[{"type":"taskItem","content":[{"type":"paragraph"}]}]})"), "无效待办状态"},
      {in_doc(R"({"type":"taskList","content":[{"type":"taskItem","attrs":{"checked":1},"content":[{"type":"paragraph"}]}]})"), "无效待办状态"},
      {in_doc(R"({"type":"noteLink","attrs":{"targetPageId":"p"}})"), "无效便笺链接"},
      {in_doc(R"({"type":"noteLink","attrs":{"blockId":"n","targetPageId":"p/q"}})"), "无效便笺链接"},
      {in_doc(R"({"type":"file","attrs":{"refId":")" + std::string(64, 'A') + R"("}})"), "无效文件引用"},
      {in_doc(R"({"type":"file"})"), "无效文件引用"},
      {in_doc(R"({"type":"image","attrs":{"assetId":")" + std::string(64, 'A') + R"("}})"), "图片尚未完整落盘"},
      {in_doc(R"({"type":"image"})"), "图片尚未完整落盘"},
      {image(R"(,"width":0)"), "无效图片显示尺寸"},
      {image(R"(,"height":-1)"), "无效图片显示尺寸"},
      {image(R"(,"width":8192.5)"), "无效图片显示尺寸"},
      {image(R"(,"width":"100")"), "无效图片显示尺寸"},
      {image(R"(,"width":null,"height":null)"), "ok"},
      {image(R"(,"alt":5)"), "无效图片说明"},
      {image(R"(,"title":")" + std::string(4097, 'x') + "\""), "无效图片说明"},
      {image(R"(,"alt":")" + std::string(4096, 'x') + "\""), "ok"},
      {image(R"(,"width":0,"alt":5)"), "无效图片显示尺寸"},
      // 9. marks.
      {in_doc(R"({"type":"paragraph","marks":[]})"), "无效格式位置"},
      {text_with_marks("{}"), "无效文字格式"},
      {text_with_marks(R"([{"type":"bold"},{"type":"italic"},{"type":"underline"},{"type":"strike"}])"), "ok"},
      {text_with_marks(R"([{"type":"bold","attrs":{}}])"), "不支持的文字格式"},
      {text_with_marks(R"([{"type":"bold","attrs":null}])"), "不支持的文字格式"},
      {text_with_marks(R"([{"type":"code"}])"), "不支持的文字格式"},
      {text_with_marks(R"(["bold"])"), "不支持的文字格式"},
      {text_with_marks(R"([{"type":1}])"), "不支持的文字格式"},
      {text_with_marks(R"([{"type":"link","attrs":{"href":"https://a.example","target":"_blank"}}])"), "ok"},
      {text_with_marks(R"([{"type":"link","attrs":{"href":"mailto:"}}])"), "ok"},
      {text_with_marks(R"([{"type":"link","attrs":{"href":"http://x"}}])"), "ok"},
      {text_with_marks(R"([{"type":"link","attrs":{"href":"ftp://x"}}])"), "不支持的文字格式"},
      {text_with_marks(R"([{"type":"link","attrs":{"href":"HTTPS://x"}}])"), "不支持的文字格式"},
      {text_with_marks(R"([{"type":"link"}])"), "不支持的文字格式"},
      {text_with_marks(R"([{"type":"textStyle","attrs":{"color":"#ABCDEF"}}])"), "ok"},
      {text_with_marks(R"([{"type":"textStyle","attrs":{"color":"#abcdef12","fontSize":"x"}}])"), "ok"},
      {text_with_marks(R"([{"type":"textStyle","attrs":{"color":"#abc"}}])"), "不支持的文字格式"},
      {text_with_marks(R"([{"type":"textStyle","attrs":{"color":"#abcdeg"}}])"), "不支持的文字格式"},
      {text_with_marks(R"([{"type":"textStyle","attrs":{}}])"), "不支持的文字格式"},
      {in_paragraph(R"({"type":"hardBreak","marks":[{"type":"bold"}]})"), "ok"},
      // 10. content.
      {in_doc(R"({"type":"paragraph","content":{}})"), "无效子节点"},
      {in_doc(R"({"type":"horizontalRule","content":[]})"), "ok"},
      {in_doc(R"({"type":"horizontalRule","content":[{"type":"paragraph"}]})"), "叶节点不能包含内容"},
      {in_paragraph(R"({"type":"text","text":"x","content":[{"type":"text","text":"y"}]})"), "叶节点不能包含内容"},
      {in_doc(R"({"type":"image","marks":[],"content":[1]})"), "图片尚未完整落盘"},
      // 11. containers.
      {R"({"type":"doc"})", "文档容器不能为空"},
      {R"({"type":"doc","content":[]})", "文档容器不能为空"},
      {in_doc(R"({"type":"bulletList","content":[]})"), "文档容器不能为空"},
      {in_doc(R"({"type":"bulletList","content":[{"type":"listItem"}]})"), "文档容器不能为空"},
      {in_doc(R"({"type":"bulletList","content":[{"type":"listItem","content":[{"type":"heading","attrs":{"level":2}}]}]})"), "列表项必须以段落开始"},
      {in_doc(R"({"type":"bulletList","content":[{"type":"listItem","content":["paragraph"]}]})"), "列表项必须以段落开始"},
      {in_doc(R"({"type":"taskList","content":[{"type":"taskItem","attrs":{"checked":true},"content":[{"type":"heading","attrs":{"level":2}}]}]})"), "列表项必须以段落开始"},
      // 12. children in order: the first failing child decides.
      {in_doc(R"({"type":"paragraph","text":"x"},{"type":"bogus"})"), "无效文字属性"},
      {in_doc(R"({"type":"paragraph"},{"type":"heading","attrs":{"level":1}},{"type":"paragraph","attrs":1})"), "无效标题等级"},
  };
}

TEST(ValidateDocument, EachRuleAnswersItsMessage) {
  for (const auto& c : validator_cases()) {
    // All rows run within one test, so the document is printed to tell which row failed, and
    // EXPECT lets the remaining rows run.
    EXPECT_EQ(validate(parse(c.document)), c.expected) << c.document;
  }
}

// Nested bullet lists: level k puts a bulletList at depth 2k-1, its listItem at 2k and the
// item's paragraph at 2k+1.
std::string nested_lists(int levels, bool with_text) {
  // The text adds one more level below the innermost paragraph, at depth 2 * levels + 2.
  // Paragraphs stand at odd depths here, so the text is what lets a test end exactly on the even
  // limit of 48.
  std::string inner = with_text ? R"({"type":"paragraph","content":[{"type":"text","text":"deep"}]})"
                                : R"({"type":"paragraph"})";
  for (int k = 0; k < levels; ++k) {
    // Builds from the inside out, wrapping the result so far in one more list. A list item must
    // start with a paragraph, so from the second round on an empty one goes in front of the nested
    // list; in the first round the content is that paragraph already. Without it the walk would
    // answer the list item rule instead of the depth rule.
    inner = R"({"type":"bulletList","content":[{"type":"listItem","content":[)" +
            (k == 0 ? inner : std::string(R"({"type":"paragraph"},)") + inner) + "]}]}";
  }
  return in_doc(inner);
}

std::string flat_text_nodes(int count) {
  std::string nodes;
  // The comma goes before each node except the first, so no trailing comma breaks the JSON. The
  // finished tree has count + 2 nodes, for the doc and the paragraph around them.
  for (int i = 0; i < count; ++i) nodes += std::string(i ? "," : "") + R"({"type":"text","text":"a"})";
  return in_doc(R"({"type":"paragraph","content":[)" + nodes + "]}");
}

TEST(ValidateDocument, DepthAndNodeLimits) {
  // With 23 levels the innermost paragraph is at 2 * 23 + 1 = 47 and its text at 48. The walk
  // refuses depth > 48, so this is the deepest tree that passes.
  EXPECT_EQ(validate(parse(nested_lists(23, true))), "ok");                  // text at depth 48
  EXPECT_EQ(validate(parse(nested_lists(24, false))), "文档超过当前保存限额");  // paragraph at 49
  // These are 20,000 nodes, exactly kMaxNodes, which passes because the walk refuses only a
  // greater count. One more text node makes 20,001.
  EXPECT_EQ(validate(parse(flat_text_nodes(19'998))), "ok");                 // doc + paragraph + 19,998
  EXPECT_EQ(validate(parse(flat_text_nodes(19'999))), "文档超过当前保存限额");
  // The count stops the walk before the shape of the extra node is looked at.
  std::string over = flat_text_nodes(19'998);
  // The text ends in "]}]}", which closes the paragraph and then the doc. Inserting four
  // characters before the end therefore puts the string behind the last text node, inside the
  // paragraph, as node 20,001. Changing the closing brackets in the builders would move this spot.
  over.insert(over.size() - 4, R"(,"not a node")");
  EXPECT_EQ(validate(parse(over)), "文档超过当前保存限额");
}

TEST(ValidatePage, PageFieldsComeBeforeTheTree) {
  const json::Value good = parse(in_doc(R"({"type":"paragraph"})"));
  // Breaks a rule of the tree (an empty container), so a row that pairs it with a bad page field
  // shows which of the two answers first.
  const json::Value bad_tree = parse(R"({"type":"doc"})");
  const std::string refused = "无法保存此页面版本或内容";
  struct PageCase {
    std::string page_id;
    std::uint64_t schema_version;
    std::uint64_t revision;
    std::string title;
    // Points at one of the two documents above, which outlive the table, so rows share them
    // instead of copying.
    const json::Value* document;
    std::string expected;
  };
  // Revision 2^53 - 1 passes and 2^53 does not; an id may have 64 characters and a title 4096
  // bytes, and one more is refused. The last row has valid page fields and the bad tree, and gets
  // the tree's own message, which shows that the page checks let the walk run.
  const std::vector<PageCase> cases = {
      {"p-1", 1, 1, "title", &good, "ok"},
      {std::string(64, 'Z'), 1, 9'007'199'254'740'991, std::string(4096, 't'), &good, "ok"},
      {"p-1", 2, 1, "t", &bad_tree, refused},
      {"", 1, 1, "t", &bad_tree, refused},
      {std::string(65, 'a'), 1, 1, "t", &good, refused},
      {"p_1", 1, 1, "t", &good, refused},
      {"p", 1, 0, "t", &good, refused},
      {"p", 1, 9'007'199'254'740'992, "t", &good, refused},
      {"p", 1, 1, std::string(4097, 't'), &good, refused},
      {"p", 1, 1, "a\rb", &good, refused},
      {"p", 1, 1, "a\nb", &good, refused},
      {"p", 1, 1, "t", &bad_tree, "文档容器不能为空"},
  };
  for (const auto& c : cases) {
    auto answer = validate_page_document(c.page_id, c.schema_version, c.revision, c.title, *c.document);
    // Prints the title's size, not the title, which is over 4000 bytes long in two of the rows.
    EXPECT_EQ(answer ? std::string("ok") : answer.error(), c.expected) << c.page_id << " " << c.title.size();
  }
}

TEST(ValidatePage, CompactSizeLimitIsTwoMebibytes) {
  // {"content":[{"content":[{"text":"…","type":"text"}],"type":"paragraph"}],"type":"doc"}
  const std::size_t overhead =
      std::string(R"({"content":[{"content":[{"text":"","type":"text"}],"type":"paragraph"}],"type":"doc"})").size();
  // Makes a document whose compact text has exactly the given number of bytes. The wrapper takes
  // 85, so a total of 2,097,152 leaves 2,097,067 letters, one byte each as "x" needs no escape.
  // The members are typed in another order than they are stored, which does not change the length.
  // A total below the wrapper's size would wrap around in the unsigned subtraction.
  const auto document_of = [&](std::size_t total) {
    return parse(in_paragraph(R"({"type":"text","text":")" + std::string(total - overhead, 'x') + "\"}"));
  };
  EXPECT_TRUE(validate_page_document("p", 1, 1, "t", document_of(2'097'152)));
  // One byte over answers the page-level refusal, not the "too large" message, which the walk
  // keeps for depth and node count.
  EXPECT_EQ(validate_page_document("p", 1, 1, "t", document_of(2'097'153)).error(), "无法保存此页面版本或内容");
}

TEST(ValidatePage, CollectsDistinctAssetIdsInOrder) {
  const std::string b(64, 'b'), a(64, 'a');
  const auto img = [](const std::string& id) { return R"({"type":"image","attrs":{"assetId":")" + id + R"("}})"; };
  // The ids come as b, a, b. The set drops the second b and sorts, so the order expected below is
  // that of the strings, not of the document.
  const json::Value document = parse(in_doc(img(b) + "," + img(a) + "," + img(b)));
  auto assets = validate_page_document("p", 1, 1, "t", document);
  // ASSERT, because the next line dereferences the result.
  ASSERT_TRUE(assets) << assets.error();
  EXPECT_EQ(std::vector<std::string>(assets->begin(), assets->end()), (std::vector<std::string>{a, b}));
}

// Every node type, escapes of each kind, texts shorter and longer than sixteen bytes with
// escapes at their start, middle and end, non-ASCII text, every kind of number.
const char* const kStoredFormInput =
    R"json({"type":"doc","content":[{"type":"heading","attrs":{"level":2,"blockId":"h-1"},"content":[{"type":"t)json"
    R"json(ext","text":"Quote \" and back\\slash in a heading that is long"}]},{"type":"paragraph","attrs":{"bl)json"
    R"json(ockId":"p1"},"content":[{"type":"text","text":"Tab\there, line\nfeed, \u0001 control, \u001f unit, \)json"
    R"json(u007e tilde, \u00e9, \u4e2d\u6587\u6587\u672c\uff0c\u641c\u7d22 \u2014 a text well over sixteen byte)json"
    R"json(s \\\\ with \"quotes\" near the end\""},{"type":"hardBreak"},{"type":"text","text":"x","marks":[{"ty)json"
    R"json(pe":"bold"},{"type":"link","attrs":{"href":"https://example.com/a?b=\"c\""}},{"type":"textStyle","at)json"
    R"json(trs":{"color":"#a0B1c2"}}]},{"type":"text","text":"0123456789abcdef"},{"type":"text","text":"0123456)json"
    R"json(789abcde\""},{"type":"text","text":"\b\f\r"},{"type":"text","text":"\ud83d\ude00 emoji and a run of )json"
    R"json(thirty-two clean bytes: abcdefghijklmnopqrstuvwxyz012345"}]},{"type":"orderedList","attrs":{"start":)json"
    R"json(3,"type":null},"content":[{"type":"listItem","content":[{"type":"paragraph"}]}]},{"type":"taskList",)json"
    R"json("content":[{"type":"taskItem","attrs":{"checked":true},"content":[{"type":"paragraph","content":[{"t)json"
    R"json(ype":"text","text":"done"}]}]}]},{"type":"noteLink","attrs":{"blockId":"n1","targetPageId":"target-1)json"
    R"json("}},{"type":"horizontalRule"},{"type":"bulletList","content":[{"type":"listItem","attrs":{"blockId":)json"
    R"json("li"},"content":[{"type":"paragraph","content":[{"type":"text","text":"item"}]},{"type":"image","att)json"
    R"json(rs":{"assetId":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","alt":"a \"cat\"",)json"
    R"json("title":null,"width":320.5,"height":240}},{"type":"file","attrs":{"refId":"0000000000000000000000000)json"
    R"json(000000000000000000000000000000000000000"}}]}]}]})json";
const char* const kStoredFormOutput =
    R"json({"content":[{"attrs":{"blockId":"h-1","level":2},"content":[{"text":"Quote \" and back\\slash in a h)json"
    R"json(eading that is long","type":"text"}],"type":"heading"},{"attrs":{"blockId":"p1"},"content":[{"text":)json"
    R"json("Tab\there, line\nfeed, \u0001 control, \u001f unit, ~ tilde, é, 中文文本，搜索 — a text well over sixteen )json"
    R"json(bytes \\\\ with \"quotes\" near the end\"","type":"text"},{"type":"hardBreak"},{"marks":[{"type":"bo)json"
    R"json(ld"},{"attrs":{"href":"https://example.com/a?b=\"c\""},"type":"link"},{"attrs":{"color":"#a0B1c2"},")json"
    R"json(type":"textStyle"}],"text":"x","type":"text"},{"text":"0123456789abcdef","type":"text"},{"text":"012)json"
    R"json(3456789abcde\"","type":"text"},{"text":"\b\f\r","type":"text"},{"text":"😀 emoji and a run of thirty-)json"
    R"json(two clean bytes: abcdefghijklmnopqrstuvwxyz012345","type":"text"}],"type":"paragraph"},{"attrs":{"st)json"
    R"json(art":3,"type":null},"content":[{"content":[{"type":"paragraph"}],"type":"listItem"}],"type":"ordered)json"
    R"json(List"},{"content":[{"attrs":{"checked":true},"content":[{"content":[{"text":"done","type":"text"}],")json"
    R"json(type":"paragraph"}],"type":"taskItem"}],"type":"taskList"},{"attrs":{"blockId":"n1","targetPageId":")json"
    R"json(target-1"},"type":"noteLink"},{"type":"horizontalRule"},{"content":[{"attrs":{"blockId":"li"},"conte)json"
    R"json(nt":[{"content":[{"text":"item","type":"text"}],"type":"paragraph"},{"attrs":{"alt":"a \"cat\"","ass)json"
    R"json(etId":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","height":240,"title":null,")json"
    R"json(width":320.5},"type":"image"},{"attrs":{"refId":"000000000000000000000000000000000000000000000000000)json"
    R"json(0000000000000"},"type":"file"}],"type":"listItem"}],"type":"bulletList"}],"type":"doc"})json";

// These page fields pass the page checks, so a refusal comes from the document's size or tree
// unless a test changes a field afterwards.
Page page_of(std::string_view document) { return Page{"p", 1, 1, "t", parse(document)}; }

// The save's one walk answers what the separate walks answer: the validator's verdict for every
// document of the table, and for a valid document the writer's text, the file references and
// the search text.
TEST(ValidatePageForSave, AgreesWithTheSeparateWalks) {
  std::vector<std::string> documents;
  // Only the documents are taken over. The expected messages are left out because this test
  // compares the walks with each other.
  for (const auto& c : validator_cases()) documents.push_back(c.document);
  // Adds what the table lacks: the deepest valid tree, one tree over the depth limit, one over the
  // node limit, and the document with every node type.
  for (std::string extra : {nested_lists(23, true), nested_lists(24, false), flat_text_nodes(19'999),
                            std::string(kStoredFormInput)}) {
    documents.push_back(std::move(extra));
  }
  // One set of buffers taken through every document in turn (refusals, a large document and
  // then a small one among them), as the store's saves reuse theirs.
  PageDocumentFacts reused;
  for (const std::string& document : documents) {
    const Page page = page_of(document);
    auto facts = validate_page_for_save(page);
    auto assets = validate_page_document(page);
    // The buffers still hold the previous document's texts, or the part written before a refusal.
    // The sinks write from the front, so a tail left uncut after a longer document would show up
    // in the comparisons below.
    auto into = validate_page_for_save(page, reused);
    // Both checks must stop the test, since the code below reads either the values or the errors
    // of all three results without asking again.
    ASSERT_EQ(facts.has_value(), assets.has_value()) << document;
    ASSERT_EQ(into.has_value(), facts.has_value()) << document;
    if (!facts) {
      EXPECT_EQ(facts.error(), assets.error()) << document;
      EXPECT_EQ(into.error(), facts.error()) << document;
      // Nothing is compared after a refusal: the walk stops at the first fault, so the facts may
      // be half filled.
      continue;
    }
    // The walk writes the node structure itself, with prepared texts for names and types; this
    // holds it to the bytes of the general writer, which knows nothing of nodes.
    EXPECT_EQ(facts->document_json, json_value_to_bytes(page.document)) << document;
    EXPECT_EQ(facts->asset_ids, *assets) << document;
    EXPECT_EQ(facts->file_ref_ids, collect_file_ref_ids(page.document)) << document;
    // The extractor uses its own stack and finds its own line breaks, so a change to which nodes
    // end a line has to be made in both places.
    EXPECT_EQ(facts->search_text, extract_search_text(page.document)) << document;
    EXPECT_EQ(reused.document_json, facts->document_json) << document;
    EXPECT_EQ(reused.asset_ids, facts->asset_ids) << document;
    EXPECT_EQ(reused.file_ref_ids, facts->file_ref_ids) << document;
    EXPECT_EQ(reused.search_text, facts->search_text) << document;
  }
}

TEST(ValidatePageForSave, WritesTheSortedCompactForm) {
  auto facts = validate_page_for_save(page_of(kStoredFormInput));
  ASSERT_TRUE(facts) << facts.error();
  // Compares with fixed text, because two writers that changed in the same way would still agree
  // with each other.
  EXPECT_EQ(facts->document_json, kStoredFormOutput);
  EXPECT_EQ(facts->asset_ids, (std::set<std::string>{std::string(64, 'a')}));
  EXPECT_EQ(facts->file_ref_ids, (std::set<std::string>{std::string(64, '0')}));
}

// The size is known only after the walk wrote the document, yet the size rule still comes
// before the rules of the tree, and the page's own fields before both.
TEST(ValidatePageForSave, SizeRuleComesBeforeTheTree) {
  const std::string refused = "无法保存此页面版本或内容";
  // As long as the whole limit by itself, so any wrapper around it puts the document over.
  const std::string big(2'097'152, 'x');
  const auto with_text = [](const std::string& text, std::string_view after) {
    // The second argument lands inside the doc's content, behind the paragraph, and so must begin
    // with a comma or be empty. The walk thus meets the long text before the faulty node.
    return in_doc(R"({"type":"paragraph","content":[{"type":"text","text":")" + text + "\"}]}" + std::string(after));
  };
  // The first two rows reach the size by different ways. Without a fault it is the length of the
  // text the walk wrote; with the bogus node the walk stops early, and the whole document is
  // written again to measure it. The row with schema version 2 is refused before the walk starts.
  const struct {
    std::string document;
    std::uint64_t schema_version;
    std::string expected;
  } cases[] = {
      {with_text(big, ""), 1, refused},
      {with_text(big, R"(,{"type":"bogus"})"), 1, refused},
      {with_text("small", R"(,{"type":"bogus"})"), 1, "文档结构无效"},
      {with_text("small", R"(,{"type":"bogus"})"), 2, refused},
      {with_text("small", ""), 1, "ok"},
  };
  for (const auto& c : cases) {
    Page page = page_of(c.document);
    page.schema_version = c.schema_version;
    auto facts = validate_page_for_save(page);
    // Prints the length alone, as two of the documents are over two mebibytes.
    EXPECT_EQ(facts ? std::string("ok") : facts.error(), c.expected) << c.document.size();
  }
}

TEST(SearchText, TextsAndLineBreaksTrimmed) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {in_doc(R"({"type":"paragraph"})"), ""},
      {in_doc(R"({"type":"paragraph","content":[{"type":"text","text":"a"}]},)"
              R"({"type":"paragraph","content":[{"type":"text","text":"b"},{"type":"hardBreak"},{"type":"text","text":"c"}]})"),
       "a\nb\nc"},
      {in_doc(R"({"type":"heading","attrs":{"level":2},"content":[{"type":"text","text":"  标题"}]},)"
              R"({"type":"taskList","content":[{"type":"taskItem","attrs":{"checked":true},"content":[)"
              R"({"type":"paragraph","content":[{"type":"text","text":"todo"}]}]}]},)"
              R"({"type":"horizontalRule"},{"type":"image","attrs":{"assetId":"x"}},)"
              R"({"type":"paragraph","content":[{"type":"text","text":"end\u3000"}]})"),
       "标题\ntodo\nend"},
      // Any JSON reads without failing.
      {"[1,2]", ""},
      {R"({"text":5,"content":"x"})", ""},
  };
  for (const auto& [document, expected] : cases) {
    EXPECT_EQ(extract_search_text(parse(document)), expected) << document;
  }
}

TEST(SearchText, OfStoredJson) {
  // The paragraph's line break has been trimmed, so the bare text is left.
  EXPECT_EQ(search_text_of_json(in_paragraph(R"({"type":"text","text":"hi"})")).value(), "hi");
  // JSON cut off in the middle gives the parser's error, not an empty search text, so a caller can
  // tell unreadable from empty.
  EXPECT_FALSE(search_text_of_json("{\"type\":"));
}

}  // namespace
}  // namespace quillet::storage
