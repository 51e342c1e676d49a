// Writing language packs: the XML text of a pack, checked to parse, written
// enciphered with the pack key (RC4), or plain when the output file's name
// holds "mts_" - the same rule the language module reads packs by.
#pragma once

#include <string>

namespace langpack {

// True when a pack written to `path` is kept plain: its file name (the text
// after the last "/" or "\") contains "mts_".
bool IsPlainPackName(const std::string& path);

// The bytes of the pack for `xml` written to `path`: the XML enciphered
// with the pack key, or unchanged for a plain pack.
std::string PackBytes(const std::string& xml, const std::string& path);

// Reads `in`, checks that it holds an XML element, writes the pack to
// `out`. False (with `error` set) when the input cannot be read or does not
// parse, or the output cannot be written.
bool WritePack(const std::string& in, const std::string& out, std::string& error);

}  // namespace langpack
