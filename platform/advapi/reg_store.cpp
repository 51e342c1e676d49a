/*
 * Holds a registry tree in memory and converts it to and from the text of .reg files. Parse
 * empties the tree, decodes the bytes, splits them into lines and applies them in file order, so a
 * later line replaces or deletes what an earlier one set. Serialize and SerializeKey walk the tree
 * and write UTF-16 text in the form Parse reads. Keys own their subkeys, and Walk leads from a
 * split path to a key, creating keys on request within the depth and name limits.
 */
#include "platform/advapi/reg_store.h"

#include <cstring>

#include "zr_win/codepage.h"

namespace {

const char16_t kHeader[] = u"Windows Registry Editor Version 5.00";

// Folds ASCII and Latin-1 letters to upper case, for example 0xE9 to 0xC9. 0xF7 is the division
// sign, and the capital of 0xFF does not lie 32 below it, so both stay. Other letters are returned
// unchanged and therefore compare exactly.
char16_t FoldCase(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 32);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 32);
  return c;
}

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// The file's text as UTF-16.
std::u16string DecodeText(const uint8_t* bytes, size_t size) {
  std::u16string text;
  // FF FE marks little-endian UTF-16, where an odd last byte is dropped. Other input is taken as
  // UTF-8, with or without its EF BB BF mark.
  if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    text.reserve((size - 2) / 2);
    for (size_t i = 2; i + 1 < size; i += 2)
      text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    return text;
  }
  if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    bytes += 3;
    size -= 3;
  }
  // The converter takes the size as an int. The empty text returned here has no header line, so
  // Parse fails on it.
  if (size == 0 || size > 0x7FFFFFFF) return text;
  const char* in = reinterpret_cast<const char*>(bytes);
  // The first call has no output buffer and just counts the units; the second one fills the text
  // sized from that count.
  const int n = MultiByteToWideChar(CP_UTF8, 0, in, static_cast<int>(size), nullptr, 0);
  if (n <= 0) return text;
  text.resize(static_cast<size_t>(n));
  MultiByteToWideChar(CP_UTF8, 0, in, static_cast<int>(size), text.data(), n);
  return text;
}

std::vector<std::u16string> SplitLines(const std::u16string& text) {
  std::vector<std::u16string> lines;
  size_t start = 0;
  // The loop runs one step past the last unit so that a final line without a line break is stored
  // too. CR LF counts as one break, and an empty text gives one empty line.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == u'\r' || text[i] == u'\n') {
      lines.push_back(text.substr(start, i - start));
      if (i + 1 < text.size() && text[i] == u'\r' && text[i + 1] == u'\n') ++i;
      start = i + 1;
    }
  }
  return lines;
}

size_t SkipBlanks(const std::u16string& s, size_t pos) {
  while (pos < s.size() && (s[pos] == u' ' || s[pos] == u'\t')) ++pos;
  return pos;
}

// A quoted text at pos (the opening quote) with the escapes \\ and \";
// pos moves past the closing quote. False when it is not closed.
bool ReadQuoted(const std::u16string& s, size_t* pos, std::u16string* out) {
  // The position moves on success alone; after a missing closing quote the caller's pos is
  // unchanged.
  size_t i = *pos + 1;
  out->clear();
  while (i < s.size()) {
    char16_t c = s[i];
    if (c == u'"') {
      *pos = i + 1;
      return true;
    }
    if (c == u'\\' && i + 1 < s.size()) {
      // The unit after a backslash is taken literally whatever it is, so an escaped quote does not
      // end the text and \n gives the letter n.
      c = s[++i];
    }
    out->push_back(c);
    ++i;
  }
  return false;
}

// "xx,xx,..." into bytes; false on anything else.
bool ReadHexList(const std::u16string& s, size_t pos, std::vector<uint8_t>* out) {
  out->clear();
  pos = SkipBlanks(s, pos);
  // No digits at all is a valid list, needed for values with zero bytes of data. A comma at the
  // end is accepted too, because the loop simply finds nothing after it.
  while (pos < s.size()) {
    const int hi = HexValue(s[pos]);
    const int lo = pos + 1 < s.size() ? HexValue(s[pos + 1]) : -1;
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<uint8_t>(hi * 16 + lo));
    pos = SkipBlanks(s, pos + 2);
    if (pos == s.size()) break;
    if (s[pos] != u',') return false;
    pos = SkipBlanks(s, pos + 1);
  }
  return true;
}

bool StartsWith(const std::u16string& s, size_t pos, const char16_t* prefix) {
  // pos must not lie beyond the end of s, since the subtraction below is unsigned and would wrap.
  // ReadData keeps to this because its positions come from matched text or SkipBlanks.
  const size_t n = std::char_traits<char16_t>::length(prefix);
  return s.size() - pos >= n && s.compare(pos, n, prefix) == 0;
}

// Parses the data part of a value line into type and bytes. A lone "-" is
// a deletion (`remove` set).
bool ReadData(const std::u16string& s, size_t pos, DWORD* type, std::vector<uint8_t>* data,
              bool* remove) {
  *remove = false;
  pos = SkipBlanks(s, pos);
  // The minus sign counts as a deletion if nothing but blanks follows it.
  if (pos < s.size() && s[pos] == u'-' && SkipBlanks(s, pos + 1) == s.size()) {
    *remove = true;
    return true;
  }
  if (pos < s.size() && s[pos] == u'"') {
    std::u16string text;
    // Anything but blanks after the closing quote rejects the line.
    if (!ReadQuoted(s, &pos, &text) || SkipBlanks(s, pos) != s.size()) return false;
    *type = 1;  // REG_SZ
    data->clear();
    // Stored the way the registry holds it, little-endian with a terminator: "ab" becomes 61 00 62
    // 00 00 00.
    for (char16_t c : text) {
      data->push_back(static_cast<uint8_t>(c & 0xFF));
      data->push_back(static_cast<uint8_t>(c >> 8));
    }
    data->push_back(0);
    data->push_back(0);
    return true;
  }
  if (StartsWith(s, pos, u"dword:")) {
    pos += 6;
    uint32_t v = 0;
    size_t digits = 0;
    // Eight digits fill v exactly, so it cannot overflow; a ninth digit is left unread and fails
    // the test for the end of the line. "dword:1f" gives v = 31 and the bytes 1F 00 00 00.
    while (pos < s.size() && HexValue(s[pos]) >= 0 && digits < 8) {
      v = v * 16 + static_cast<uint32_t>(HexValue(s[pos++]));
      ++digits;
    }
    if (digits == 0 || SkipBlanks(s, pos) != s.size()) return false;
    *type = 4;  // REG_DWORD
    data->assign({static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                  static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)});
    return true;
  }
  if (StartsWith(s, pos, u"hex:")) {
    *type = 3;  // REG_BINARY
    return ReadHexList(s, pos + 4, data);
  }
  if (StartsWith(s, pos, u"hex(")) {
    pos += 4;
    // The number in parentheses is the type in hexadecimal, so "hex(b):" sets type 11. It is
    // passed on unchecked, which keeps types without a notation of their own.
    uint32_t t = 0;
    size_t digits = 0;
    while (pos < s.size() && HexValue(s[pos]) >= 0 && digits < 8) {
      t = t * 16 + static_cast<uint32_t>(HexValue(s[pos++]));
      ++digits;
    }
    if (digits == 0 || !StartsWith(s, pos, u"):")) return false;
    *type = t;
    return ReadHexList(s, pos + 2, data);
  }
  return false;
}

bool RootOf(const std::u16string& name, ZrRegStore::Root* root) {
  static const struct {
    const char16_t* name;
    ZrRegStore::Root root;
  } kRoots[] = {
      {u"HKEY_CLASSES_ROOT", ZrRegStore::kClassesRoot}, {u"HKCR", ZrRegStore::kClassesRoot},
      {u"HKEY_CURRENT_USER", ZrRegStore::kCurrentUser}, {u"HKCU", ZrRegStore::kCurrentUser},
      {u"HKEY_LOCAL_MACHINE", ZrRegStore::kLocalMachine}, {u"HKLM", ZrRegStore::kLocalMachine},
  };
  // Long and short names match in either case. For other roots the result is false, and Parse then
  // ignores the section.
  for (const auto& r : kRoots) {
    if (ZrReg_NameEquals(name, r.name)) {
      *root = r.root;
      return true;
    }
  }
  return false;
}

// The counterpart of ReadQuoted: just the backslash and the quote need a backslash in front.
void AppendEscaped(std::u16string* out, const std::u16string& text) {
  for (char16_t c : text) {
    if (c == u'\\' || c == u'"') out->push_back(u'\\');
    out->push_back(c);
  }
}

// True when REG_SZ data can be written as a quoted text: whole UTF-16
// units, one terminator at the end and none before it, no line breaks.
bool IsPlainText(const ZrRegValue& v) {
  const auto& d = v.data;
  if (d.size() < 2 || d.size() % 2 != 0 || d[d.size() - 1] != 0 || d[d.size() - 2] != 0)
    return false;
  // The bound leaves out the terminator. A line break inside would split the value's line when
  // read back, so AppendValue writes such data as hex bytes.
  for (size_t i = 0; i + 2 < d.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(d[i] | (d[i + 1] << 8));
    if (c == 0 || c == u'\r' || c == u'\n') return false;
  }
  return true;
}

// column is the number of units already on the line. After `"a"=hex:` it is 8, and each byte with
// its comma adds 3, so the 23rd byte brings it to 77 and the line is broken there. Breaks come
// after a comma, and the backslash and two blanks are what Parse removes when it joins the lines.
void AppendHexList(std::u16string* out, const std::vector<uint8_t>& data, size_t column) {
  static const char16_t kDigits[] = u"0123456789abcdef";
  for (size_t i = 0; i < data.size(); ++i) {
    out->push_back(kDigits[data[i] >> 4]);
    out->push_back(kDigits[data[i] & 15]);
    column += 2;
    if (i + 1 < data.size()) {
      out->push_back(u',');
      ++column;
      if (column > 76) {
        out->append(u"\\\r\n  ");
        column = 2;
      }
    }
  }
}

void AppendValue(std::u16string* out, const ZrRegValue& v) {
  const size_t line_start = out->size();
  // The key's default value has an empty name and is written as @.
  if (v.name.empty()) {
    out->push_back(u'@');
  } else {
    out->push_back(u'"');
    AppendEscaped(out, v.name);
    out->push_back(u'"');
  }
  out->push_back(u'=');
  if (v.type == 1 && IsPlainText(v)) {
    out->push_back(u'"');
    std::u16string text;
    for (size_t i = 0; i + 2 < v.data.size(); i += 2)
      text.push_back(static_cast<char16_t>(v.data[i] | (v.data[i + 1] << 8)));
    AppendEscaped(out, text);
    out->push_back(u'"');
  } else if (v.type == 4 && v.data.size() == 4) {
    char buf[16];
    // The bytes are little-endian: 1F 00 00 00 is written as "dword:0000001f". A REG_DWORD whose
    // data is not 4 bytes long takes the hex branch as type 4 and keeps its bytes.
    const uint32_t dw = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) |
                        (static_cast<uint32_t>(v.data[3]) << 24);
    snprintf(buf, sizeof(buf), "dword:%08x", dw);
    for (const char* p = buf; *p; ++p) out->push_back(static_cast<char16_t>(*p));
  } else {
    char buf[24];
    // Type 3 has the short form; the rest carry their type, for example "hex(1):" for a REG_SZ
    // that IsPlainText refused.
    if (v.type == 3)
      snprintf(buf, sizeof(buf), "hex:");
    else
      snprintf(buf, sizeof(buf), "hex(%x):", static_cast<unsigned>(v.type));
    for (const char* p = buf; *p; ++p) out->push_back(static_cast<char16_t>(*p));
    AppendHexList(out, v.data, out->size() - line_start);
  }
  out->append(u"\r\n");
}

void AppendKey(std::u16string* out, const std::u16string& path, const ZrRegKey& key) {
  // path already includes this key's own name. The section line is written for a key without
  // values too, so empty keys are kept, and a parent comes before its subkeys.
  out->append(u"\r\n[");
  out->append(path);
  out->append(u"]\r\n");
  for (const ZrRegValue& v : key.values) AppendValue(out, v);
  for (const auto& sub : key.subkeys) AppendKey(out, path + u"\\" + sub->name, *sub);
}

}  // namespace

bool ZrReg_NameEquals(const std::u16string& a, const std::u16string& b) {
  // Folding maps one unit to one unit, so names of different length can never be equal.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  return true;
}

std::vector<std::u16string> ZrReg_SplitPath(const char16_t* path) {
  std::vector<std::u16string> parts;
  if (!path) return parts;
  std::u16string part;
  for (const char16_t* p = path;; ++p) {
    // Empty parts are dropped, so leading, doubled and trailing backslashes do not count: "\A\\B\"
    // gives "A" and "B". The terminator is handled like a separator so that the last part is
    // stored as well. A null path gives no parts, which Walk takes as the root itself.
    if (*p == 0 || *p == u'\\') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
      if (*p == 0) break;
    } else {
      part.push_back(*p);
    }
  }
  return parts;
}

ZrRegKey* ZrRegKey::FindSubkey(const std::u16string& key_name) const {
  for (const auto& k : subkeys)
    if (ZrReg_NameEquals(k->name, key_name)) return k.get();
  return nullptr;
}

ZrRegKey* ZrRegKey::AddSubkey(const std::u16string& key_name) {
  // An existing subkey is returned with its old spelling, which keeps names unique without regard
  // to case.
  if (ZrRegKey* k = FindSubkey(key_name)) return k;
  subkeys.push_back(std::make_unique<ZrRegKey>());
  subkeys.back()->name = key_name;
  return subkeys.back().get();
}

void ZrRegKey::RemoveSubkey(const std::u16string& key_name) {
  for (auto it = subkeys.begin(); it != subkeys.end(); ++it) {
    if (ZrReg_NameEquals((*it)->name, key_name)) {
      // Erasing the entry destroys the subkey with everything below it, and pointers into that
      // part become invalid.
      subkeys.erase(it);
      return;
    }
  }
}

ZrRegValue* ZrRegKey::FindValue(const std::u16string& value_name) {
  // The value lies directly in the container, so the pointer should not be kept across a call that
  // adds or removes values.
  for (ZrRegValue& v : values)
    if (ZrReg_NameEquals(v.name, value_name)) return &v;
  return nullptr;
}

void ZrRegKey::SetValue(const std::u16string& value_name, DWORD type, const uint8_t* data,
                        size_t size) {
  ZrRegValue* v = FindValue(value_name);
  if (!v) {
    values.emplace_back();
    v = &values.back();
    v->name = value_name;
  }
  // An existing value keeps its place and the spelling of its name; type and data are replaced.
  // data must not point into this value's own bytes, which assign overwrites.
  v->type = type;
  v->data.assign(data, data + size);
}

bool ZrRegKey::RemoveValue(const std::u16string& value_name) {
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (ZrReg_NameEquals(it->name, value_name)) {
      values.erase(it);
      return true;
    }
  }
  return false;
}

ZrRegStore::ZrRegStore() = default;
ZrRegStore::~ZrRegStore() = default;

const char16_t* ZrRegStore::RootName(Root root) {
  switch (root) {
    case kClassesRoot: return u"HKEY_CLASSES_ROOT";
    case kCurrentUser: return u"HKEY_CURRENT_USER";
    default: return u"HKEY_LOCAL_MACHINE";
  }
}

ZrRegKey* ZrRegStore::Walk(Root root, const std::vector<std::u16string>& path, bool create) {
  // The depth is tested before the first step, so a path that is too deep creates nothing. An
  // empty path returns the root.
  if (path.size() > kZrRegMaxDepth) return nullptr;
  ZrRegKey* key = &roots_[root];
  for (const std::u16string& part : path) {
    ZrRegKey* next = key->FindSubkey(part);
    if (!next) {
      // The name limit applies to new keys. If a later part of the path fails it, the keys created
      // before it remain.
      if (!create || part.size() > kZrRegMaxKeyName) return nullptr;
      next = key->AddSubkey(part);
    }
    key = next;
  }
  return key;
}

bool ZrRegStore::Parse(const uint8_t* bytes, size_t size) {
  // The tree is emptied before the header is tested, so a failed parse leaves an empty store and
  // not the old content.
  for (ZrRegKey& r : roots_) {
    r.values.clear();
    r.subkeys.clear();
  }
  const std::vector<std::u16string> lines = SplitLines(DecodeText(bytes, size));
  size_t i = 0;
  while (i < lines.size() && SkipBlanks(lines[i], 0) == lines[i].size()) ++i;
  // The first line that is not blank must equal the header exactly. After this point malformed
  // lines are skipped one by one and the result stays true.
  if (i == lines.size() || lines[i] != kHeader) return false;

  ZrRegKey* current = nullptr;
  for (++i; i < lines.size(); ++i) {
    std::u16string line = lines[i];
    // A value's hex list may go on over lines ending in a backslash.
    while (!line.empty() && line.back() == u'\\' && i + 1 < lines.size()) {
      // The backslash and the next line's leading blanks go, so `hex:01,\` followed by `  02` is
      // read as `hex:01,02`. This repeats while the joined line ends in a backslash.
      line.pop_back();
      const std::u16string& next = lines[++i];
      line.append(next, SkipBlanks(next, 0), std::u16string::npos);
    }
    const size_t pos = SkipBlanks(line, 0);
    if (pos == line.size() || line[pos] == u';') continue;
    if (line[pos] == u'[') {
      // The last bracket closes the section, so a key name may itself contain "]".
      const size_t close = line.rfind(u']');
      // Reset before the checks: values under a refused or deleted section are skipped and do not
      // land in the key before it.
      current = nullptr;
      if (close == std::u16string::npos || close < pos) continue;
      bool remove = pos + 1 < close && line[pos + 1] == u'-';
      // remove counts as 0 or 1 here. In "[-HKCU\A]" the closing bracket is at 8, so 6 units are
      // taken from index 2, giving "HKCU\A".
      const std::u16string path = line.substr(pos + 1 + remove, close - pos - 1 - remove);
      std::vector<std::u16string> parts = ZrReg_SplitPath(path.c_str());
      Root root;
      if (parts.empty() || !RootOf(parts[0], &root)) continue;
      parts.erase(parts.begin());
      if (remove) {
        // A root cannot be deleted; the line is ignored.
        if (parts.empty()) continue;
        const std::u16string last = parts.back();
        parts.pop_back();
        // The parent is looked up without creating it, so deleting a key that does not exist adds
        // nothing to the tree.
        if (ZrRegKey* parent = Walk(root, parts, false)) parent->RemoveSubkey(last);
        continue;
      }
      // Null for a path beyond the limits, in which case the values below the section are skipped.
      current = Walk(root, parts, true);
      continue;
    }
    if (!current) continue;
    std::u16string name;
    size_t p = pos;
    // @ leaves the name empty, the form in which the default value is stored.
    if (line[p] == u'@') {
      ++p;
    } else if (line[p] == u'"') {
      if (!ReadQuoted(line, &p, &name) || name.size() > kZrRegMaxValueName) continue;
    } else {
      continue;
    }
    p = SkipBlanks(line, p);
    if (p == line.size() || line[p] != u'=') continue;
    DWORD type = 0;
    std::vector<uint8_t> data;
    bool remove = false;
    if (!ReadData(line, p + 1, &type, &data, &remove)) continue;
    if (remove)
      current->RemoveValue(name);
    else
      current->SetValue(name, type, data.data(), data.size());
  }
  return true;
}

namespace {

std::vector<uint8_t> Utf16LeWithMark(const std::u16string& text) {
  std::vector<uint8_t> bytes;
  bytes.reserve(2 + text.size() * 2);
  // DecodeText recognises UTF-16 by these two bytes; without them it would read the text as UTF-8.
  bytes.push_back(0xFF);
  bytes.push_back(0xFE);
  for (char16_t c : text) {
    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  return bytes;
}

}  // namespace

std::vector<uint8_t> ZrRegStore::Serialize() const {
  std::u16string text = kHeader;
  text.append(u"\r\n");
  for (int r = 0; r < kRootCount; ++r) {
    const ZrRegKey& root = roots_[r];
    const std::u16string name = RootName(static_cast<Root>(r));
    // A root gets a section line if it has values of its own, while its subkeys are written in
    // either case.
    if (!root.values.empty()) {
      text.append(u"\r\n[" + name + u"]\r\n");
      for (const ZrRegValue& v : root.values) AppendValue(&text, v);
    }
    for (const auto& sub : root.subkeys) AppendKey(&text, name + u"\\" + sub->name, *sub);
  }
  text.append(u"\r\n");
  return Utf16LeWithMark(text);
}

bool ZrRegStore::SerializeKey(Root root, const std::vector<std::u16string>& path,
                              std::vector<uint8_t>* out) const {
  const ZrRegKey* key = &roots_[root];
  std::u16string name = RootName(root);
  for (const std::u16string& component : path) {
    // Matching ignores case, but the name written out is the stored spelling. On a missing
    // component *out stays as it was.
    key = key->FindSubkey(component);
    if (!key) return false;
    name += u"\\" + key->name;
  }
  std::u16string text = kHeader;
  text.append(u"\r\n");
  // A root follows the same rule as in Serialize, with no section line when it has no values.
  // Other keys go through AppendKey, which writes the line even for an empty key.
  if (path.empty()) {
    if (!key->values.empty()) {
      text.append(u"\r\n[" + name + u"]\r\n");
      for (const ZrRegValue& v : key->values) AppendValue(&text, v);
    }
    for (const auto& sub : key->subkeys) AppendKey(&text, name + u"\\" + sub->name, *sub);
  } else {
    AppendKey(&text, name, *key);
  }
  text.append(u"\r\n");
  *out = Utf16LeWithMark(text);
  return true;
}
