// The resource table: per module (the dynamic loader's handle, which is
// also what GetModuleHandleW and LoadLibraryA give), a list of resources.
#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "zr_win/module.h"
#include "zr_win/resource.h"

namespace {

// A type or a name: a number, or an upper-cased text.
struct Key {
  unsigned id = 0;
  std::u16string text;

  // Only ASCII letters are folded, so u"Logo" and u"LOGO" give the same key while other letters
  // must match exactly. A numeric value goes to id and leaves text empty; a text leaves id at 0.
  static Key From(LPCWSTR value) {
    Key k;
    if (IS_INTRESOURCE(value)) {
      k.id = static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(value));
    } else {
      for (const char16_t* p = value; *p; ++p)
        k.text.push_back(*p >= u'a' && *p <= u'z' ? static_cast<char16_t>(*p - 32) : *p);
    }
    return k;
  }
  bool operator==(const Key& o) const { return id == o.id && text == o.text; }
};

struct Resource {
  Key type;
  Key name;
  // Points either at the bytes a module registered, which are not copied, or into owned. Code that
  // refills owned must set this again.
  const unsigned char* data;
  DWORD size;
  std::vector<unsigned char> owned;  // bytes added at run time
};

// A HRSRC is the address of a Resource, so the entries sit in a std::list: its nodes do not move
// when more are added. The lock guards the map and its lists.
struct Table {
  std::mutex lock;
  std::map<HMODULE, std::list<Resource>> modules;
};

Table& GetTable() {
  static Table* table = new Table;  // lives to the end of the process
  return *table;
}

HMODULE ModuleOf(HMODULE module) { return module ? module : GetModuleHandleW(nullptr); }

// The caller must hold the table's lock. The scan goes in order of insertion, so of two entries
// with the same type and name the earlier one wins.
Resource* Find(HMODULE module, const Key& type, const Key& name) {
  Table& t = GetTable();
  auto it = t.modules.find(module);
  if (it == t.modules.end()) return nullptr;
  for (Resource& r : it->second)
    if (r.type == type && r.name == name) return &r;
  return nullptr;
}

}  // namespace

// The anchor is an address inside the registering module, from which the loader finds whose
// resources these are. Keys are copied, but the data pointers are kept as they are, so the bytes
// must outlive their use through the table.
bool ZRPlatform_RegisterModuleResources(const void* anchor, const ZRResourceEntry* entries,
                                        unsigned count) {
  Dl_info info;
  struct link_map* map = nullptr;
  if (!dladdr1(anchor, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map)
    return false;
  // The loader's handle of a module is its link map.
  const HMODULE module = reinterpret_cast<HMODULE>(map);
  Table& t = GetTable();
  std::lock_guard<std::mutex> hold(t.lock);
  std::list<Resource>& list = t.modules[module];
  for (unsigned i = 0; i < count; ++i) {
    const ZRResourceEntry& e = entries[i];
    Resource r;
    // A text pointer, when there is one, takes precedence over the numeric id.
    r.type = e.type_name ? Key::From(e.type_name) : Key{e.type_id, {}};
    r.name = e.name ? Key::From(e.name) : Key{e.name_id, {}};
    r.data = e.data;
    r.size = e.size;
    list.push_back(std::move(r));
  }
  return true;
}

// Copies the bytes, so the caller may free its own afterwards. An existing entry is refilled in
// place, which keeps a HRSRC already given out for it valid.
BOOL ZRPlatform_AddResource(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName, const void* data,
                            DWORD size) {
  // Null data is accepted only with a size of zero.
  if (!lpType || !lpName || (!data && size)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const HMODULE module = ModuleOf(hModule);
  const Key type = Key::From(lpType), name = Key::From(lpName);
  Table& t = GetTable();
  std::lock_guard<std::mutex> hold(t.lock);
  Resource* r = Find(module, type, name);
  if (!r) {
    t.modules[module].push_back(Resource{type, name, nullptr, 0, {}});
    r = &t.modules[module].back();
  }
  const auto* bytes = static_cast<const unsigned char*>(data);
  r->owned.assign(bytes, bytes + size);
  r->data = r->owned.data();
  r->size = size;
  return TRUE;
}

HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType) {
  if (!lpName || !lpType) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  Table& t = GetTable();
  std::lock_guard<std::mutex> hold(t.lock);
  Resource* r = Find(ModuleOf(hModule), Key::From(lpType), Key::From(lpName));
  if (!r) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<HRSRC>(r);
}

// The module is not needed, since the HRSRC already leads to the entry itself.
HGLOBAL LoadResource(HMODULE, HRSRC hResInfo) {
  if (!hResInfo) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  // Resources stay where they are for the life of the module.
  return const_cast<unsigned char*>(reinterpret_cast<Resource*>(hResInfo)->data);
}

LPVOID LockResource(HGLOBAL hResData) { return hResData; }

DWORD SizeofResource(HMODULE, HRSRC hResInfo) {
  return hResInfo ? reinterpret_cast<Resource*>(hResInfo)->size : 0;
}

BOOL FreeResource(HGLOBAL) { return FALSE; }

// Texts are stored in blocks of sixteen, numbered from 1: uID 100 is in block 100 / 16 + 1 = 7, at
// index 100 % 16 = 4.
int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax) {
  if (!lpBuffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const unsigned char* text = nullptr;
  unsigned length = 0;
  {
    Table& t = GetTable();
    std::lock_guard<std::mutex> hold(t.lock);
    Resource* block = Find(ModuleOf(hInstance), Key{6, {}}, Key{uID / 16 + 1, {}});
    if (block) {
      // Sixteen counted texts; walk to ours, within the block's bytes.
      size_t at = 0;
      for (unsigned i = 0; i <= uID % 16; ++i) {
        // A count or text that would pass the block's end clears the result, so the previous text
        // in the walk is not returned in place of the one asked for.
        if (at + 2 > block->size) {
          text = nullptr;
          length = 0;
          break;
        }
        // The count is two bytes, low byte first, in UTF-16 units: 05 00 at offset 0 means 10
        // bytes of text, and the next count is at 12.
        const unsigned n = block->data[at] | block->data[at + 1] << 8;
        if (at + 2 + 2 * size_t(n) > block->size) {
          text = nullptr;
          length = 0;
          break;
        }
        text = block->data + at + 2;
        length = n;
        at += 2 + 2 * size_t(n);
      }
    }
  }
  // With a size of zero the buffer is taken as a place for a pointer: it receives the address of
  // the stored text, which has no terminator of its own, hence the returned length.
  if (cchBufferMax == 0) {
    *reinterpret_cast<const unsigned char**>(lpBuffer) = length ? text : nullptr;
    return static_cast<int>(length);
  }
  if (cchBufferMax < 0) return 0;
  // One unit is kept for the terminator: a text of 10 in a buffer of 4 gives 3 units and a zero.
  // Negative sizes have to be gone by now, as the cast would make them huge.
  const unsigned n = length < static_cast<unsigned>(cchBufferMax - 1) ? length : cchBufferMax - 1;
  if (n) memcpy(lpBuffer, text, n * sizeof(WCHAR));
  lpBuffer[n] = 0;
  if (!length) SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return static_cast<int>(n);
}
