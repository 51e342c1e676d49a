// langpack IN.xml OUT.xml: writes the language pack OUT from IN, enciphered
// with the pack key unless OUT's file name contains "mts_". Exit status 0 on
// success, 1 when IN cannot be read or is no well-formed XML the language
// module reads, or OUT cannot be written, 2 for a wrong command line.
#include <cstdio>
#include <string>

#include "platform/kernel/output_file.h"
#include "tools/langpack/langpack.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: langpack IN.xml OUT.xml\n");
    return 2;
  }
  zrfile::FailWritesOnBrokenPipe();
  std::string error;
  if (!langpack::WritePack(argv[1], argv[2], error)) {
    std::fprintf(stderr, "langpack: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
