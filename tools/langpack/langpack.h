// Writing language packs: the XML text of a pack, checked to be well-formed
// XML in UTF-8 whose root element the language module's reader finds,
// written enciphered with the pack key (RC4), or plain when the output
// file's name holds "mts_" - the same rule the language module reads packs
// by.  The check is the tool's own: the module's reader is lenient (it takes
// `<a><b></a>` or `<a` as an element), and so are the programs with the
// packs they are given.
#pragma once

#include <string>

namespace langpack {

// True when a pack written to `path` is kept plain: its file name (the text
// after the last "/" or "\") contains "mts_".
bool IsPlainPackName(const std::string& path);

// The bytes of the pack for `xml` written to `path`: the XML enciphered
// with the pack key, or unchanged for a plain pack.
std::string PackBytes(const std::string& xml, const std::string& path);

// True when `xml` is one well-formed XML document in UTF-8 (whatever its
// declaration says); else false, with the fault and its place in `why`.
bool IsWellFormedXml(const std::string& xml, std::string& why);

// Reads `in`, checks that it is well-formed XML whose root element the
// language module reads, writes the pack to `out`. False (with `error` set)
// when the input cannot be read or is refused, or the output cannot be
// written.
bool WritePack(const std::string& in, const std::string& out, std::string& error);

}  // namespace langpack
