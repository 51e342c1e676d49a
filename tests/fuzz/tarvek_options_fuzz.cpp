// Tarvek's command line: the input cut at zero units into an argument
// vector (UTF-16 from pairs of bytes), through the parser and the report
// options.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "apps/tarvek/option_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  std::vector<std::u16string> args = {u"Tarvek"};
  std::u16string current;
  for (size_t i = 0; i + 1 < size; i += 2) {
    const char16_t unit = static_cast<char16_t>(data[i] | data[i + 1] << 8);
    if (unit == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current += unit;
    }
  }
  args.push_back(current);
  std::vector<const char16_t*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  COptionParser parser;
  parser.Parse(static_cast<int>(argv.size()), argv.data());
  TarvekOptionsRecord options;
  ReadTarvekOptions(parser, options);
  for (const char16_t* name : {u"file", u"A", u"email", u"sendcrashfile"})
    for (int index = -1; index < 3; ++index) parser.GetValueOr(name, index, u"-");
  return 0;
}
