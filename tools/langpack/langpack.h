// Writing language packs: the XML text of a pack, checked to be well-formed
// XML in UTF-8 that the language module's reader reads as XML does,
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
// declaration says) without a document type declaration, and the language
// module's reader reads every element of it, with its attributes, where the
// XML has it (white space in attribute values aside, which XML turns into
// blanks). Else false, with the fault and its place in `why`;
// std::bad_alloc when memory runs out.
bool IsReadableByModule(const std::string& xml, std::string& why);

// Reads `in`, checks it (IsReadableByModule), writes the pack to `out`,
// which a finished pack replaces (zrfile::OutputFile). False (with `error`
// set) when the input cannot be read (a folder among them) or is refused,
// or the output cannot be written; only what the tool made then goes (a
// device, a FIFO or a pipe holds what was written). Memory that runs out
// (in the tool, the XML parser, the module's reader or the system's calls)
// throws std::bad_alloc, never a verdict on the input.
bool WritePack(const std::string& in, const std::string& out, std::string& error);

}  // namespace langpack
