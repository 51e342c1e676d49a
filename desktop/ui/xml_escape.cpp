#include "desktop/ui/ui_utils.h"

CZR_WideString EscapeXmlText(const CZR_WideString& text) {
  if (text.IsEmpty()) return CZR_WideString();
  CZR_WideString out = text;
  // "&" first, so the entities added are not escaped again.
  out.Replace(u"&", u"&amp;");
  out.Replace(u"\"", u"&quot;");
  out.Replace(u"<", u"&lt;");
  out.Replace(u">", u"&gt;");
  out.Replace(u"'", u"&apos;");
  return out;
}
