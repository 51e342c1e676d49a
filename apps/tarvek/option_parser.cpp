/*
 * Turns the command line into a map from option names to lists of values, then copies the options
 * the reporter knows into a plain record. Parse walks the arguments and lets IsOption decide
 * whether each one opens an option or is a value. It has to run before the lookups, which only
 * read the map. ReadTarvekOptions asks HasOption first, so a field whose option is absent keeps
 * what it held.
 */
#include "apps/tarvek/option_parser.h"

TarvekOptionsRecord TarvekOptions;

namespace {

// The list that takes loose values before any option has been seen.
const std::u16string kFile = u"file";

std::u16string Text(const CZR_WideString& s) { return std::u16string(s.c_str(), s.GetLength()); }

// The leading decimal number of a text: blanks, a sign, digits (held at
// the int32 bounds).
int64_t LeadingNumber(const std::u16string& s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == u' ' || (s[i] >= u'\t' && s[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
  int64_t value = 0;
  for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
    value = value * 10 + (s[i] - u'0');
    // Held at 2147483648, so the next step stays far inside 64 bits however many digits follow;
    // negated, that is INT32_MIN. Text after the digits is ignored: "12abc" gives 12 and "abc"
    // gives 0.
    if (value > INT32_MAX) value = INT32_MAX + int64_t(1);
  }
  return negative ? -value : value;
}

}  // namespace

bool COptionParser::IsOption(const char16_t* text) {
  if (!text || !text[0] || !text[1]) return false;
  if (text[0] != u'-' && text[0] != u'/') return false;
  // Lets negative numbers such as "-5" pass as values.
  if (text[1] >= u'0' && text[1] <= u'9') return false;
  if (text[0] == u'/') {
    // An absolute path ("/tmp/x/notes.txt", what a crashing program hands
    // over for -filepath) is a value, not an option named "tmpxnotes.txt".
    // "/product" holds no further slash and stays an option, and so does an
    // argument of slashes only ("//"), which ends the command line.
    bool further_slash = false, only_slashes = true;
    for (const char16_t* p = text + 1; *p; ++p) {
      if (*p == u'/') further_slash = true;
      else only_slashes = false;
    }
    if (further_slash && !only_slashes) return false;
  }
  return true;
}

int32_t COptionParser::Parse(int argc, const char16_t* const* argv) {
  m_Options.clear();
  std::u16string current = kFile;
  for (int i = 1; i < argc; ++i) {
    const char16_t* arg = argv[i] ? argv[i] : u"";
    if (IsOption(arg)) {
      std::u16string name;
      // Drops every occurrence of the prefix character, not just the leading ones: "--os" gives
      // "os" and "-a-b" gives "ab".
      for (const char16_t* p = arg; *p; ++p)
        if (*p != arg[0]) name += *p;
      if (name.empty()) return -1;
      std::vector<std::u16string> values;
      // The argument after an option is consumed here even when the option is a repeat, whose
      // value is then dropped. An empty one is consumed but not stored.
      if (i + 1 < argc && !IsOption(argv[i + 1] ? argv[i + 1] : u"")) {
        const char16_t* value = argv[++i];
        if (value && value[0]) values.emplace_back(value);
      }
      m_Options.emplace(name, std::move(values));  // the first occurrence wins
      current = name;
      continue;
    }
    const std::u16string value = arg;
    // After option "A" only values containing "=" stay with it; the first one without switches
    // back to "file" for the values that follow.
    if (current == u"A" && value.find(u'=') == std::u16string::npos) current = kFile;
    // Creates the list on first use, so "file" counts as a name in the result once it has a value.
    m_Options[current].push_back(value);
  }
  return GetCount();
}

bool COptionParser::HasOption(const CZR_WideString& name) const {
  return m_Options.count(Text(name)) != 0;
}

CZR_WideString COptionParser::GetValue(const CZR_WideString& name, int32_t index) const {
  auto it = m_Options.find(Text(name));
  if (it == m_Options.end() || index < 0 || static_cast<size_t>(index) >= it->second.size())
    throw int(1);
  const std::u16string& value = it->second[static_cast<size_t>(index)];
  return CZR_WideString(value.c_str(), static_cast<int32_t>(value.size()));
}

CZR_WideString COptionParser::GetValueOr(const CZR_WideString& name, int32_t index,
                                         const CZR_WideString& fallback) const {
  // GetValue reports a missing name or index by throwing an int, which becomes the fallback here.
  try {
    return GetValue(name, index);
  } catch (int) {
    return fallback;
  }
}

void ReadTarvekOptions(const COptionParser& parser, TarvekOptionsRecord& options) {
  // Pairs each option name with the record member it fills, so a new text option needs just a row
  // here and a field in the record.
  const struct {
    const char16_t* name;
    CZR_WideString TarvekOptionsRecord::*field;
  } texts[] = {
      {u"email", &TarvekOptionsRecord::email},       {u"comment", &TarvekOptionsRecord::comment},
      {u"filepath", &TarvekOptionsRecord::filepath}, {u"product", &TarvekOptionsRecord::product},
      {u"language", &TarvekOptionsRecord::language}, {u"version", &TarvekOptionsRecord::version},
      {u"edition", &TarvekOptionsRecord::edition},   {u"os", &TarvekOptionsRecord::os},
      {u"register", &TarvekOptionsRecord::reg},
  };
  for (const auto& t : texts)
    if (parser.HasOption(t.name)) options.*t.field = parser.GetValueOr(t.name, 0, CZR_WideString());
  if (parser.HasOption(u"sendcrashfile")) {
    const CZR_WideString value = parser.GetValueOr(u"sendcrashfile", 0, CZR_WideString());
    // No value reads as 0 and so gives 0. So does "-1", which IsOption leaves as a value.
    options.sendcrashfile = LeadingNumber(Text(value)) > 0 ? 1 : 0;
  }
}
