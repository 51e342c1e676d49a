/*
 * Tests an XML reader by parsing short documents into a node tree and comparing names, attributes,
 * text and child order with the expected ones. Nearly all parsing goes through Doc, which owns the
 * root for one scope and destroys it at the end. The expectations describe a lenient parser that
 * keeps what it could read of unfinished input and gives no root when it finds no usable element.
 * Later tests cover the nesting limit, refused allocations and the block reader over a memory
 * buffer.
 */
#include "core/foundation/zr_xml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/foundation/zr_xml_reader_p.h"
#include "zr_test_allocator.h"

namespace {

std::u16string W(const CZR_WideString& s) {
  CZR_WideStringView v(s);
  return std::u16string(v.GetPtr(), static_cast<size_t>(v.GetLength()));
}

// The narrow view can return a null pointer, which std::string must not be given, hence the
// fallback to an empty literal.
std::string B(const CZR_ByteString& s) {
  CZR_ByteStringView v(s);
  return std::string(v.GetCStr() ? v.GetCStr() : "", static_cast<size_t>(v.GetLength()));
}

// Owns a parsed root.
struct Doc {
  explicit Doc(const std::string& text, bool saveSpaces = false, ZR_Allocator* allocator = nullptr)
      : root(CXML_Node::ParseDocument(text.data(), text.size(), saveSpaces, &parsed, allocator)) {}
  // Also runs after a failed parse, when root is null.
  ~Doc() { CXML_Node::Destroy(root); }
  Doc(const Doc&) = delete;
  Doc& operator=(const Doc&) = delete;
  // Does not check root, so a test has to assert that it is not null before using the arrow.
  CXML_Node* operator->() const { return root; }
  int64_t parsed = -1;  // before root: set while root is made
  CXML_Node* root;
};

// A language pack as the desktop programs read it: byte-order mark, XML
// declaration, comments, sections with string and dialog groups, entities,
// UTF-8 text, a CDATA section and a prefixed attribute.
const char kPack[] =
    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!-- Deutsch -->\n"
    "<Language name=\"Deutsch\" xmlns:lp=\"urn:langpack\">\n"
    "  <Ostrand>\n"
    "    <Strings>\n"
    "      <Item id=\"101\" text=\"&#214;ffnen &amp; Speichern\"/>\n"
    "      <Item id='102' text=\"Gr&#xFC;&#223;e\\tTab\\nZeile\" />\n"
    "      <!-- a retired string -->\n"
    "      <Item id=\"103\" lp:text=\"Pr\xC3\xBC" "fen &lt;OK&gt;\"/>\n"
    "    </Strings>\n"
    "    <Dialogs>\n"
    "      <Dialog id=\"IDD_ABOUT\" text=\"\xC3\x9C" "ber\" left=\"0\" top=\"0\" width=\"300\" height=\"200\">\n"
    "        <Group id=\"1000\">\n"
    "          <Control id=\"1\" text=\"OK\" left=\"10\" top=\"170\" width=\"80\" height=\"24\"/>\n"
    "        </Group>\n"
    "        <Note>Version 2 \xE2\x82\xAC <![CDATA[<not parsed>]]> notes</Note>\n"
    "      </Dialog>\n"
    "    </Dialogs>\n"
    "  </Ostrand>\n"
    "  <Tarvek_DLL><Strings><Item id=\"7\" text=\"\xF0\x9F\x98\x80\"/></Strings></Tarvek_DLL>\n"
    "</Language>\n";

TEST(XmlParse, LanguagePackTree) {
  Doc doc(kPack);
  ASSERT_NE(doc.root, nullptr);
  EXPECT_EQ(B(doc->TagName()), "Language");
  EXPECT_EQ(doc->GetParent(), nullptr);
  EXPECT_EQ(W(doc->FindAttribute("name")), u"Deutsch");
  EXPECT_EQ(W(doc->FindAttribute("xmlns:lp")), u"urn:langpack");
  // The line breaks and indents between the sections make no text children, because saveSpaces is
  // off.
  ASSERT_EQ(doc->ChildCount(), 2);

  CXML_Node* ostrand = doc->FindChild("", "Ostrand");
  ASSERT_NE(ostrand, nullptr);
  EXPECT_EQ(ostrand->GetParent(), doc.root);
  EXPECT_EQ(doc->ChildAt(0), ostrand);
  CXML_Node* strings = ostrand->FindChild("", "Strings");
  ASSERT_NE(strings, nullptr);
  ASSERT_EQ(strings->ChildCount(), 3);  // the comment leaves nothing
  EXPECT_EQ(W(strings->ChildAt(0)->FindAttribute("text")), u"\u00d6ffnen & Speichern");
  EXPECT_EQ(W(strings->ChildAt(1)->FindAttribute("id")), u"102");
  // Escapes stay as written; numeric references decode.
  EXPECT_EQ(W(strings->ChildAt(1)->FindAttribute("text")), u"Gr\u00fc\u00dfe\\tTab\\nZeile");
  // The third argument is a zero-based index among the matching children, so 2 is the third Item.
  // An index of 3 or -1 gives null.
  CXML_Node* third = strings->FindChild("", "Item", 2);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(W(third->FindAttribute("text")), u"Pr\u00fcfen <OK>");  // prefix ignored
  EXPECT_EQ(W(third->FindAttribute("lp:text")), u"Pr\u00fcfen <OK>");
  // A name without a prefix finds the attribute whatever its prefix, but a prefix in the query has
  // to agree.
  EXPECT_TRUE(third->FindAttribute("xx:text").IsEmpty());
  EXPECT_EQ(strings->FindChild("", "Item", 3), nullptr);
  EXPECT_EQ(strings->FindChild("", "Item", -1), nullptr);

  CXML_Node* dialog = ostrand->FindChild("", "Dialogs")->FindChild("", "Dialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(W(dialog->FindAttribute("text")), u"\u00dcber");
  EXPECT_EQ(W(dialog->FindAttribute("width")), u"300");
  EXPECT_TRUE(dialog->HasAttribute("height"));
  EXPECT_FALSE(dialog->HasAttribute("depth"));
  CXML_Node* control = dialog->FindChild("", "Group")->FindChild("", "Control");
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(W(control->FindAttribute("text")), u"OK");
  EXPECT_EQ(W(control->FindAttribute("top")), u"170");

  // Text: the part before the CDATA section is dropped with it.
  CXML_Node* note = dialog->FindChild("", "Note");
  ASSERT_NE(note, nullptr);
  // The one child left is a text: ChildAt gives null for it, and ContentAt gives its characters at
  // the same index.
  ASSERT_EQ(note->ChildCount(), 1);
  EXPECT_EQ(note->ChildAt(0), nullptr);
  EXPECT_EQ(W(note->ContentAt(0)), u"notes");

  CXML_Node* tarvek = doc->FindChild("", "Tarvek_DLL");
  ASSERT_NE(tarvek, nullptr);
  EXPECT_EQ(W(tarvek->FindChild("", "Strings")->ChildAt(0)->FindAttribute("text")),
            u"\U0001F600");
  // sizeof counts the last line break and the closing NUL, and both lie behind the root's end tag,
  // so the position is two less.
  EXPECT_EQ(doc.parsed, static_cast<int64_t>(sizeof(kPack) - 2));  // stops behind the root
}

TEST(XmlParse, ContentEntitiesAndText) {
  // What the cases fix: an unknown or empty reference becomes a NUL unit, and a code point above
  // 0xFFFF becomes a surrogate pair. A comment or CDATA section discards the text collected before
  // it, while a processing instruction lets the text run on, so x and y join to "xy".
  struct Case {
    const char* xml;
    // When off, text is trimmed at both ends and blank runs vanish. When on, blanks are kept after
    // the start tag and at the end of a text, but not directly after a child element such as <b/>.
    bool saveSpaces;
    std::vector<std::u16string> texts;  // the element's text children in order
  } cases[] = {
      {"<a>&lt;&gt;&amp;&apos;&quot;</a>", false, {u"<>&'\""}},
      {"<a>&#65;&#x41;&#x4a;</a>", false, {u"AAJ"}},
      {"<a>x&bogus;y&;z</a>", false, {std::u16string(u"x\0y\0z", 5)}},
      {"<a>&#x1F600;&#128512;</a>", false, {u"\U0001F600\U0001F600"}},
      {"<a>  word \r\n</a>", false, {u"word"}},
      {"<a>  word \r\n</a>", true, {u"  word \r\n"}},
      {"<a>   \r\n\t </a>", false, {}},
      {"<a>   \r\n\t </a>", true, {u"   \r\n\t "}},
      {"<a>one<b/>  two  <c/></a>", false, {u"one", u"two"}},
      {"<a>one<b/>  two  <c/></a>", true, {u"one", u"two  "}},
      {"<a>x<![CDATA[cdata]]></a>", false, {}},
      {"<a>x<!-- c -->y</a>", false, {u"y"}},
      {"<a>x<?pi?>y</a>", false, {u"xy"}},
      {"<a>caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80</a>", false, {u"caf\u00e9 \u20ac \U0001F600"}},
      {"<a>\xC3&amp;</a>", false, {u"&"}},  // an unfinished sequence is dropped
      {"<a>tail", false, {u"tail"}},         // unterminated: ends with the data
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    Doc doc(c.xml, c.saveSpaces);
    ASSERT_NE(doc.root, nullptr);
    std::vector<std::u16string> texts;
    // Elements are skipped, so text split by a child element shows up as separate entries.
    for (int i = 0; i < doc->ChildCount(); ++i)
      if (!doc->ChildAt(i)) texts.push_back(W(doc->ContentAt(i)));
    EXPECT_EQ(texts, c.texts);
  }
}

TEST(XmlParse, ElementsAndAttributes) {
  {
    Doc doc("<a:b:c x='1'/>");
    ASSERT_NE(doc.root, nullptr);
    // Of a:b:c just the last two parts survive, c as the name and b as its prefix.
    EXPECT_EQ(B(doc->TagName()), "c");
    EXPECT_EQ(B(doc->TagName(true)), "b:c");
    EXPECT_EQ(doc->ChildCount(), 0);
  }
  {
    // Names keep their raw bytes.
    Doc doc("<\xC3\xA9l\xC3\xA9ment/>");
    ASSERT_NE(doc.root, nullptr);
    EXPECT_EQ(B(doc->TagName()), "\xC3\xA9l\xC3\xA9ment");
  }
  {
    // A later attribute of the same name replaces the first match.
    Doc doc("<a p:x=\"1\" y = \"2\" x=\"3\" q:z='&#x263A;' empty=\"\" u=v/>");
    ASSERT_NE(doc.root, nullptr);
    const CXML_AttributeList& attrs = doc->GetAttributes();
    // Six attributes are written but five stored: x="3" goes into the entry of p:x, which keeps
    // its prefix and so still answers to "p:x".
    ASSERT_EQ(attrs.GetSize(), 5);
    EXPECT_EQ(W(doc->FindAttribute("x")), u"3");
    EXPECT_EQ(W(doc->FindAttribute("p:x")), u"3");
    EXPECT_FALSE(doc->HasAttribute("q:x"));
    EXPECT_EQ(W(doc->FindAttribute("z")), u"\u263a");
    EXPECT_EQ(W(doc->FindAttribute("y")), u"2");
    EXPECT_TRUE(doc->HasAttribute("empty"));
    EXPECT_TRUE(doc->FindAttribute("empty").IsEmpty());
    // An unquoted value is empty.
    EXPECT_TRUE(doc->HasAttribute("u"));
    EXPECT_TRUE(doc->FindAttribute("u").IsEmpty());
  }
  {
    Doc doc("<r><a/><b>t</b><a n='2'/></r>");
    ASSERT_NE(doc.root, nullptr);
    ASSERT_EQ(doc->ChildCount(), 3);
    // Index 1 means the second <a>, although it is the third child, because <b> does not count.
    EXPECT_EQ(W(doc->FindChild("", "a", 1)->FindAttribute("n")), u"2");
    EXPECT_EQ(doc->ChildAt(3), nullptr);
    EXPECT_EQ(doc->ChildAt(-1), nullptr);
    EXPECT_TRUE(doc->ContentAt(0).IsEmpty());  // an element
    EXPECT_TRUE(doc->ContentAt(-1).IsEmpty());
    EXPECT_EQ(W(doc->ChildAt(1)->ContentAt(0)), u"t");
  }
  {
    Doc doc("<r><x:a/><y:a/></r>");
    ASSERT_NE(doc.root, nullptr);
    EXPECT_EQ(doc->FindChild("y", "a"), doc->ChildAt(1));
    // An empty prefix matches any prefix and takes the first element in document order, while a
    // prefix that no child has finds nothing.
    EXPECT_EQ(doc->FindChild("", "a"), doc->ChildAt(0));
    EXPECT_EQ(doc->FindChild("z", "a"), nullptr);
    EXPECT_EQ(B(doc->ChildAt(1)->TagName(true)), "y:a");
  }
}

TEST(XmlParse, FailuresAndLeniency) {
  // None of these gives a root: there is no element, or just an end tag, a comment or a
  // declaration, or the tag itself is malformed or nameless.
  const char* null_docs[] = {"", "no element at all", "</a>", "<!-- only a comment -->",
                             "<?xml version='1.0'?>", "<a x='1' ?>", "<a#>", "<>"};
  for (const char* text : null_docs) {
    SCOPED_TRACE(text);
    Doc doc(text);
    EXPECT_EQ(doc.root, nullptr);
  }
  {
    // A broken child is left out; the parent goes on after it.
    Doc doc("<r><a x='1' ?></r>");
    ASSERT_NE(doc.root, nullptr);
    EXPECT_EQ(doc->FindChild("", "a"), nullptr);
  }
  {
    // Unterminated constructs run to the end of the data.
    Doc doc("<r><b/><!-- open comment <c/></r>");
    ASSERT_NE(doc.root, nullptr);
    // The open comment swallows <c/> and the end tag of r, which leaves <b/> alone.
    EXPECT_EQ(doc->ChildCount(), 1);
    Doc doc2("<r><b><c>");
    // Elements that are never closed are still linked into the tree, down to the innermost one.
    ASSERT_NE(doc2.root, nullptr);
    ASSERT_NE(doc2->FindChild("", "b"), nullptr);
    EXPECT_NE(doc2->FindChild("", "b")->FindChild("", "c"), nullptr);
  }
  {
    // End tags are not compared with the element's name.
    Doc doc("<r><a></b><c/></r>");
    ASSERT_NE(doc.root, nullptr);
    // </b> closes <a>, so <c/> becomes its sibling. Had the end tag been ignored, r would have one
    // child.
    EXPECT_EQ(doc->ChildCount(), 2);
  }
}

// Closing literals are found also right after a partial match.
TEST(XmlParse, ClosingLiteralAfterPartialMatch) {
  // In "--->" the third hyphen breaks the match after two, but the last two hyphens still begin a
  // valid "-->". A matcher that restarted from nothing would miss the end and swallow the <c/>
  // behind it, and "]]]>" poses the same problem.
  struct Case {
    const char* xml;
    const char* child;
  } cases[] = {
      {"<r><!-- x ---><c/></r>", "c"},
      {"<r><!-- x ----><c/></r>", "c"},
      {"<r><!-- - -- ---><c/></r>", "c"},
      {"<r><![CDATA[x]]]><c/></r>", "c"},
      {"<r><![CDATA[x]]]]]><c/></r>", "c"},
      {"<?pi ?" "?><r><c/></r>", "c"},
      {"<!-- top ---><r><c/></r>", "c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    Doc doc(c.xml);
    ASSERT_NE(doc.root, nullptr);
    EXPECT_EQ(B(doc->TagName()), "r");
    EXPECT_NE(doc->FindChild("", c.child), nullptr);
  }
}

// Nested(2) gives "<e><e>leaf</e></e>".
std::string Nested(int depth) {
  std::string xml;
  for (int i = 0; i < depth; ++i) xml += "<e>";
  xml += "leaf";
  for (int i = 0; i < depth; ++i) xml += "</e>";
  return xml;
}

// Counts the node it is given as level 1. It walks down in a loop, so measuring a deep tree takes
// no extra stack.
int Depth(const CXML_Node* node) {
  int depth = 0;
  while (node) {
    ++depth;
    node = node->FindChild("", "e");
  }
  return depth;
}

TEST(XmlParse, DepthIsLimited) {
  {
    Doc doc(Nested(CXML_Node::kMaxDepth));
    ASSERT_NE(doc.root, nullptr);
    EXPECT_EQ(Depth(doc.root), CXML_Node::kMaxDepth);
  }
  {
    // One level too many does not fail the document: the tree is cut at the limit and the root is
    // still returned.
    Doc doc(Nested(CXML_Node::kMaxDepth + 1));
    ASSERT_NE(doc.root, nullptr);
    EXPECT_EQ(Depth(doc.root), CXML_Node::kMaxDepth);
  }
  {
    // Far deeper documents parse without running out of stack.
    Doc doc(Nested(200000));
    ASSERT_NE(doc.root, nullptr);
    EXPECT_EQ(Depth(doc.root), CXML_Node::kMaxDepth);
  }
}

TEST(XmlParse, AllocatorCarriesTheWholeTree) {
  zr_test::TestAllocator allocator;
  {
    // The inner scope matters: the tree has to be destroyed before the live count is compared with
    // zero, and the allocator has to outlive it.
    Doc doc(kPack, false, &allocator);
    ASSERT_NE(doc.root, nullptr);
    EXPECT_EQ(doc->GetAllocator(), &allocator);
    EXPECT_GT(allocator.live(), 20u);
  }
  EXPECT_EQ(allocator.live(), 0u);
  // Every allocation failing in turn: never a crash or a leak.
  size_t total = allocator.sizes().size();
  for (size_t n = 0; n < total + 5; ++n) {
    allocator.FailAfter(static_cast<int>(n));
    Doc doc(kPack, false, &allocator);
    allocator.FailAfter(-1);
    // Below total an allocation is refused and the result is left open, null or not. The last five
    // rounds lie beyond the final allocation and must therefore succeed.
    if (n >= total) {
      ASSERT_NE(doc.root, nullptr);
    }
  }
}

// The block reader over a caller's buffer: one block at offset 0.
TEST(XmlDataBufAcc, DeliversTheBufferAsOneBlock) {
  const uint8_t text[] = "<a/>";
  zr_test::TestAllocator allocator;
  // The length 4 leaves out the terminator of the literal.
  CXML_DataBufAcc* acc = CXML_DataBufAcc::Create(text, 4, &allocator);
  ASSERT_NE(acc, nullptr);
  EXPECT_FALSE(acc->IsEOF());
  // The same pointer comes back, so the reader works on the caller's memory without a copy, and
  // the buffer has to outlive it.
  EXPECT_EQ(acc->GetBlockBuffer(), text);
  EXPECT_EQ(acc->GetBlockSize(), 4u);
  EXPECT_EQ(acc->GetBlockOffset(), 0);
  char buf[4];
  // Copying out delivers nothing. The data is reached through the block buffer alone.
  EXPECT_EQ(acc->ReadBlock(buf, 4), 0u);
  // Stepping on uses up the single block: the position goes from 0 to 4 and the reader is at its
  // end. A further step fails until a restart is asked for.
  EXPECT_TRUE(acc->ReadNextBlock());
  EXPECT_TRUE(acc->IsEOF());
  EXPECT_EQ(acc->GetPosition(), 4);
  EXPECT_FALSE(acc->ReadNextBlock());
  EXPECT_TRUE(acc->ReadNextBlock(true));  // restart
  // acc must not be used after this: the live count of zero shows that its memory has gone back to
  // the allocator.
  acc->Release();
  EXPECT_EQ(allocator.live(), 0u);

  // An empty buffer is at its end from the start and has no block to deliver, yet creating the
  // reader succeeds.
  acc = CXML_DataBufAcc::Create(text, 0, nullptr);
  ASSERT_NE(acc, nullptr);
  EXPECT_TRUE(acc->IsEOF());
  EXPECT_FALSE(acc->ReadNextBlock());
  acc->Release();
}

}  // namespace
