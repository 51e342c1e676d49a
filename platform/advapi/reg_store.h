// The registry's content in memory, and its ".reg" text form: reading a
// file's bytes into a store and writing a store back out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zr_win/types.h"

struct ZrRegValue {
  std::u16string name;  // empty: the key's default value
  DWORD type = 0;
  std::vector<uint8_t> data;
};

struct ZrRegKey {
  std::u16string name;
  std::vector<ZrRegValue> values;
  std::vector<std::unique_ptr<ZrRegKey>> subkeys;

  ZrRegKey* FindSubkey(const std::u16string& key_name) const;
  ZrRegKey* AddSubkey(const std::u16string& key_name);  // existing or new
  void RemoveSubkey(const std::u16string& key_name);
  ZrRegValue* FindValue(const std::u16string& value_name);
  void SetValue(const std::u16string& value_name, DWORD type, const uint8_t* data, size_t size);
  bool RemoveValue(const std::u16string& value_name);
};

// Keys deeper than this, and key names longer than this, are refused, as
// Windows refuses them.
constexpr size_t kZrRegMaxDepth = 512;
constexpr size_t kZrRegMaxKeyName = 255;
constexpr size_t kZrRegMaxValueName = 16383;

class ZrRegStore {
 public:
  enum Root { kClassesRoot, kCurrentUser, kLocalMachine, kRootCount };

  ZrRegStore();
  ~ZrRegStore();
  ZrRegStore(const ZrRegStore&) = delete;
  ZrRegStore& operator=(const ZrRegStore&) = delete;

  ZrRegKey* RootKey(Root root) { return &roots_[root]; }
  // The key at the path below a root (components already split); null when
  // missing. With `create` the missing keys are added (null when the path
  // is too deep or a name too long).
  ZrRegKey* Walk(Root root, const std::vector<std::u16string>& path, bool create);

  // Reads the bytes of a ".reg" file (UTF-16LE with a byte-order mark, or
  // UTF-8), replacing the content. False when the text lacks the format's
  // first line; lines that do not parse are skipped.
  bool Parse(const uint8_t* bytes, size_t size);
  // The ".reg" file: UTF-16LE with a byte-order mark and CRLF line ends.
  std::vector<uint8_t> Serialize() const;
  // The same form for one key (a root with an empty path) and its subkeys;
  // false when the key is missing.
  bool SerializeKey(Root root, const std::vector<std::u16string>& path,
                    std::vector<uint8_t>* out) const;

  static const char16_t* RootName(Root root);

 private:
  ZrRegKey roots_[kRootCount];
};

// Case-insensitive equality of names (ASCII and Latin-1 letters).
bool ZrReg_NameEquals(const std::u16string& a, const std::u16string& b);
// Splits a key path at backslashes, dropping empty components.
std::vector<std::u16string> ZrReg_SplitPath(const char16_t* path);
