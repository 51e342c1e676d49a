// Lookups in the loaded pack: strings by section and id, attributes of
// dialog items and of the controls below them, and the text escapes.
#include <afx.h>

#include "desktop/ui/lang_module.h"

namespace {

const char kAllAttrib[] = "All Attrib";
const char16_t kJoin[] = u"|||";

CZR_WideString Unescaped(const CZR_WideString& text) {
  CZR_WideString out;
  Lang_UnescapeText(out, text);
  return out;
}

// text|||left|||top|||width|||height||| from the element's attributes.
CZR_WideString Joined(const CXML_Node* element) {
  CZR_WideString out = Unescaped(element->FindAttribute("text"));
  // The order of these names fixes the order of the fields: text "OK" at 10, 20 with size 50 by 14
  // gives "OK|||10|||20|||50|||14|||".
  for (const char* name : {"left", "top", "width", "height"}) {
    out += kJoin;
    out += Unescaped(element->FindAttribute(name));
  }
  out += kJoin;
  return out;
}

bool HasPosition(const CXML_Node* element) {
  return element->HasAttribute("left") && element->HasAttribute("top") &&
         element->HasAttribute("width") && element->HasAttribute("height");
}

}  // namespace

CXML_Node* Lang_FindChildByTag(CXML_Node* element, const CZR_ByteString& tag) {
  if (!element) return nullptr;
  const int count = element->ChildCount();
  for (int i = 0; i < count; ++i) {
    CXML_Node* child = element->ChildAt(i);
    if (child && child->TagName(false) == tag) return child;
  }
  return nullptr;
}

CXML_Node* Lang_FindChildById(CXML_Node* element, const CZR_WideString& id) {
  if (!element) return nullptr;
  const int count = element->ChildCount();
  for (int i = 0; i < count; ++i) {
    CXML_Node* child = element->ChildAt(i);
    // Ids are compared as text without regard to case, so "7" does not match "007".
    if (child && _wcsicmp(child->FindAttribute("id").c_str(), id.c_str()) == 0) return child;
  }
  return nullptr;
}

void Lang_UnescapeText(CZR_WideString& out, const CZR_WideString& text) {
  out = text;
  // Each pass searches from the start again, because the backslash just handled has been deleted.
  // The first backslash that is last in the text or precedes a letter other than t or n ends the
  // work, and everything from there on stays as it is.
  for (;;) {
    const int32_t pos = out.Find(u'\\');
    if (pos < 0 || pos + 1 >= out.GetLength()) return;
    const char16_t next = out[pos + 1];
    if (next != u't' && next != u'n') return;
    out.Delete(pos, 1);
    out.SetAt(pos, next == u't' ? u'\t' : u'\n');
  }
}

void Lang_FindControlAttributes(CZR_WideString& out, CXML_Node* element, const CZR_WideString& id,
                                const CZR_ByteString& attribute) {
  out.Empty();
  if (!element) return;
  if (CXML_Node* control = Lang_FindChildById(element, id)) {
    // The direct child answers, even with nothing.
    if (attribute.EqualNoCase(kAllAttrib) && control->HasAttribute("text") && HasPosition(control))
      out = Joined(control);
    else
      Lang_UnescapeText(out, control->FindAttribute("text"));
    return;
  }
  // No direct child has the id, so each child's subtree is searched in turn, depth first.
  const int count = element->ChildCount();
  for (int i = 0; i < count; ++i) {
    CXML_Node* child = element->ChildAt(i);
    if (!child) continue;
    Lang_FindControlAttributes(out, child, id, attribute);
    // An empty answer looks the same as no match here, so a deeper control with an empty text does
    // not stop the search through the remaining children.
    if (!out.IsEmpty()) return;
  }
}

void Lang_LookupAttribute(CZR_WideString& out, CXML_Node* root, const CZR_ByteString& section,
                          const CZR_ByteString& group, const CZR_WideString& id,
                          const CZR_WideString& sub_id, const CZR_ByteString& attribute) {
  out.Empty();
  if (section.IsEmpty() || group.IsEmpty() || id.IsEmpty()) return;
  // The finders return null for a null element, so a missing section or group passes through the
  // chain and is caught by the single test below.
  CXML_Node* item =
      Lang_FindChildById(Lang_FindChildByTag(Lang_FindChildByTag(root, section), group), id);
  if (!item) return;
  // An empty sub id or "0" means the dialog item itself; other values name a control at some depth
  // below it.
  if (!sub_id.IsEmpty() && !sub_id.Equal(u"0")) {
    Lang_FindControlAttributes(out, item, sub_id, attribute);
    return;
  }
  // Attribute names other than "All Attrib" are answered with the text alone, and so is an item
  // that lacks one of the four position attributes.
  if (attribute.EqualNoCase(kAllAttrib) && HasPosition(item) &&
      (!Lang_Settings().dialog_needs_text || item->HasAttribute("text")))
    out = Joined(item);
  else
    Lang_UnescapeText(out, item->FindAttribute("text"));
}

void Lang_GetString(CZR_WideString& out, const CZR_ByteString& section, uint32_t id) {
  CZR_WideString id_text;
  id_text.Format(u"%u", id);
  Lang_LookupAttribute(out, Lang_PackRoot, section, "Strings", id_text, CZR_WideString(), "text");
  if (!out.IsEmpty() || !Lang_Settings().string_table_fallback) return;
  const WCHAR* text = nullptr;
  // With a buffer size of 0, LoadStringW stores a pointer to the string inside the resource and
  // returns its length. That string need not end in a zero, so the length has to go along with it.
  const int length = LoadStringW(AfxGetResourceHandle(), id, reinterpret_cast<LPWSTR>(&text), 0);
  if (length > 0 && text) out = CZR_WideString(text, length);
}
