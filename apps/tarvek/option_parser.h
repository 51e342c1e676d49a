// Tarvek's command line: options introduced by "-" or "/", each with at
// most one value, loose values gathered under the current option (or
// "file"), and the report options read from them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/foundation/zr_widestring.h"

class COptionParser {
 public:
  // Fills the map from argv[1] on: the number of distinct names, or -1 when
  // an option is made of its prefix characters only (the names parsed
  // before it stay).
  int32_t Parse(int argc, const char16_t* const* argv);
  // Longer than one unit, starting with "-" or "/", second unit not a
  // decimal digit; and, for "/", holding no further "/" unless it is made of
  // slashes only (an absolute path is a value).
  static bool IsOption(const char16_t* text);
  bool HasOption(const CZR_WideString& name) const;
  // The value at `index`; throws an int for a missing name or index.
  CZR_WideString GetValue(const CZR_WideString& name, int32_t index) const;
  CZR_WideString GetValueOr(const CZR_WideString& name, int32_t index,
                            const CZR_WideString& fallback) const;
  int32_t GetCount() const { return static_cast<int32_t>(m_Options.size()); }

 private:
  // Names compared unit by unit, case-sensitive.
  std::map<std::u16string, std::vector<std::u16string>> m_Options;
};

// The report options, set once before the progress dialog starts and only
// read afterwards.
struct TarvekOptionsRecord {
  CZR_WideString email, comment, filepath, product, language, version, edition, os, reg;
  int32_t sendcrashfile = 0;
};
extern TarvekOptionsRecord TarvekOptions;

// Fills `options` from a parsed command line: the first value of each
// known option present (empty when it has none); sendcrashfile is 1 when
// the leading decimal number of its first value is above 0.
void ReadTarvekOptions(const COptionParser& parser, TarvekOptionsRecord& options);
