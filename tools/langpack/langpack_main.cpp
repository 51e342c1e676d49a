// langpack IN.xml OUT.xml: writes the language pack OUT from IN, enciphered
// with the pack key unless OUT's file name contains "mts_". Exit status 0 on
// success, 1 when IN cannot be read or is no well-formed XML the language
// module reads, or OUT cannot be written, or memory runs out, 2 for a wrong
// command line.
#include <cstdio>
#include <new>
#include <string>

#include "platform/kernel/output_file.h"
#include "tools/langpack/langpack.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: langpack IN.xml OUT.xml\n");
    return 2;
  }
  zrfile::FailWritesOnBrokenPipe();
  try {
    std::string error;
    if (!langpack::WritePack(argv[1], argv[2], error)) {
      std::fprintf(stderr, "langpack: %s\n", error.c_str());
      return 1;
    }
  } catch (const std::bad_alloc&) {
    // What the tool made has gone with its output file.
    std::fprintf(stderr, "langpack: out of memory\n");
    return 1;
  }
  return 0;
}
