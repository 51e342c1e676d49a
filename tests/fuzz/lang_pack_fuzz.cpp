// A plain language pack's bytes through the parser and every lookup of a
// fixed set of sections, groups and ids.
#include <cstddef>
#include <cstdint>

#include "desktop/ui/lang_module.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  CXML_Node* root = CXML_Node::ParseDocument(data, size, false, nullptr, nullptr);
  if (!root) return 0;
  const char* sections[] = {"Ostrand", "Tarvek_DLL"};
  const char16_t* ids[] = {u"0", u"1", u"100", u"200", u"1001", u"IDD_X"};
  for (const char* section : sections) {
    for (const char* group : {"Strings", "Dialogs"}) {
      for (const char16_t* id : ids) {
        for (const char16_t* sub : ids) {
          for (const char* attribute : {"All Attrib", "text"}) {
            CZR_WideString out;
            Lang_LookupAttribute(out, root, section, group, CZR_WideString(id),
                                 CZR_WideString(sub), attribute);
          }
        }
      }
    }
  }
  CXML_Node::Destroy(root);
  return 0;
}
