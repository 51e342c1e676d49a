// XML parsing speed in MB/s: the foundation's reader and libxml2 on the same
// language-pack-shaped document.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>

#include "core/foundation/zr_xml.h"

namespace {

// A pack of `strings` string items and `dialogs` dialogs of ten controls,
// with entities, UTF-8 text and comments, as the language packs hold.
std::string MakePack(int strings, int dialogs) {
  std::string xml = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Language>\n";
  xml += "  <!-- generated for the benchmark -->\n  <Ostrand>\n    <Strings>\n";
  for (int i = 0; i < strings; ++i) {
    // The literal is split after \x9F because a hex escape takes in every hex digit that follows,
    // and the e would join it. The doubled backslash puts a backslash and a t into the text, not a
    // tab.
    xml += "      <Item id=\"" + std::to_string(1000 + i) +
           "\" text=\"Gr\xC3\xBC\xC3\x9F" "e &amp; Einstellungen \xE2\x80\x94 Seite " +
           std::to_string(i) + " &lt;OK&gt;\\tweiter\"/>\n";
  }
  xml += "    </Strings>\n    <Dialogs>\n";
  for (int d = 0; d < dialogs; ++d) {
    xml += "      <Dialog id=\"" + std::to_string(100 + d) +
           "\" text=\"Dialog \xE6\x97\xA5\xE6\x9C\xAC\" left=\"0\" top=\"0\" width=\"400\" "
           "height=\"300\">\n";
    // Control ids restart at 2000 in each dialog, so they are unique only within it; left runs
    // from 10 to 190.
    for (int c = 0; c < 10; ++c) {
      xml += "        <Control id=\"" + std::to_string(2000 + c) + "\" text=\"Schaltfl\xC3\xA4" +
             "che " + std::to_string(c) + "\" left=\"" + std::to_string(10 + c * 20) +
             "\" top=\"20\" width=\"75\" height=\"23\"/>\n";
    }
    xml += "        <Note>Hinweis: &#x263A; Text zwischen Elementen</Note>\n      </Dialog>\n";
  }
  xml += "    </Dialogs>\n  </Ostrand>\n</Language>\n";
  return xml;
}

// Built once, on first use, so both parsers read identical bytes: 20000 items, and 2000 dialogs
// with 20000 controls in total.
const std::string& Pack() {
  static const std::string pack = MakePack(20000, 2000);
  return pack;
}

void BM_ParseDocument(benchmark::State& state) {
  const std::string& xml = Pack();
  for (auto _ : state) {
    CXML_Node* root = CXML_Node::ParseDocument(xml.data(), xml.size());
    if (!root) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(root);
    // Releasing the tree in the loop makes teardown part of the timing, as xmlFreeDoc does for
    // libxml2.
    CXML_Node::Destroy(root);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(xml.size()));
}
BENCHMARK(BM_ParseDocument)->Unit(benchmark::kMillisecond);

void BM_Libxml2ReadMemory(benchmark::State& state) {
  const std::string& xml = Pack();
  // Global set-up is done before the loop, so that the first timed parse does not pay for it.
  xmlInitParser();
  for (auto _ : state) {
    // The name only labels the document, as the data comes from memory. NOBLANKS lets libxml2 drop
    // the blank text nodes that the indentation would create, and NONET rules out network access.
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "pack.xml", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOBLANKS);
    if (!doc) state.SkipWithError("libxml2 parse failed");
    benchmark::DoNotOptimize(doc);
    xmlFreeDoc(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(xml.size()));
}
BENCHMARK(BM_Libxml2ReadMemory)->Unit(benchmark::kMillisecond);

}  // namespace
