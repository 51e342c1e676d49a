// The registry calls over the store file. Reads load the file afresh; a
// change holds an exclusive lock on "FILE.lock" while it loads, changes and
// writes the store, and replaces the file by renaming a complete copy.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/advapi/reg_store.h"
#include "platform/kernel/posix_error.h"
#include "zr_win/registry.h"

#ifndef ERROR_KEY_DELETED
#define ERROR_KEY_DELETED 1018L
#endif

namespace {

// Serialises the getenv calls here with the setenv and unsetenv in ZRPlatform_SetRegistryPath,
// since a change of the environment can invalidate a pointer getenv has returned.
std::mutex g_env_lock;

std::string StorePath() {
  std::lock_guard<std::mutex> hold(g_env_lock);
  const char* env = getenv("ZR_REGISTRY");
  // An empty ZR_REGISTRY counts as unset. The text is copied into the returned string while the
  // lock is still held.
  if (env && *env) return env;
  const char* home = getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.config/zr-platform/registry.reg";
}

// An opened key: its root and path.
struct OpenKey {
  ZrRegStore::Root root;
  std::vector<std::u16string> path;
};

// Guards the set of open handles and the OpenKey objects in it. Code that follows an OpenKey
// pointer must hold it.
std::mutex g_keys_lock;
// The set is allocated on first use and not destroyed, so it stays usable for calls made while
// static objects are being torn down.
std::set<OpenKey*>& LiveKeys() {
  static auto* keys = new std::set<OpenKey*>;
  return *keys;
}

// Leaves *root untouched when it returns false. Predefined keys have no OpenKey behind them, so
// they are recognised by value before a handle is treated as a pointer.
bool IsPredefined(HKEY key, ZrRegStore::Root* root) {
  if (key == HKEY_CLASSES_ROOT) *root = ZrRegStore::kClassesRoot;
  else if (key == HKEY_CURRENT_USER) *root = ZrRegStore::kCurrentUser;
  else if (key == HKEY_LOCAL_MACHINE) *root = ZrRegStore::kLocalMachine;
  else return false;
  return true;
}

// The root and path of a handle; false for a handle that is not open.
bool Resolve(HKEY key, ZrRegStore::Root* root, std::vector<std::u16string>* path) {
  path->clear();
  if (IsPredefined(key, root)) return true;
  std::lock_guard<std::mutex> hold(g_keys_lock);
  OpenKey* k = reinterpret_cast<OpenKey*>(key);
  // The handle is looked up as a bare address before it is followed, so a closed or made-up handle
  // is refused without reading its memory. The root and path are then copied out, which lets
  // RegCloseKey delete the object once the lock is free.
  if (!LiveKeys().count(k)) return false;
  *root = k->root;
  *path = k->path;
  return true;
}

HKEY NewHandle(ZrRegStore::Root root, std::vector<std::u16string> path) {
  // The unique_ptr keeps ownership until the insert has succeeded. If the insert throws for lack
  // of memory the key is freed, and no handle to it gets out.
  std::unique_ptr<OpenKey> k(new OpenKey{root, std::move(path)});
  std::lock_guard<std::mutex> hold(g_keys_lock);
  LiveKeys().insert(k.get());
  return reinterpret_cast<HKEY>(k.release());
}

// Collects the file in blocks until read reports its end. On false, *out may hold the part read
// before the error.
bool ReadWhole(int fd, std::vector<uint8_t>* out) {
  out->clear();
  uint8_t buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof(buf));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out->insert(out->end(), buf, buf + n);
  }
}

// Loads the store. A missing file is an empty store. With `strict` a file
// that cannot be read or is not a registry file is an error (a change must
// not replace it); otherwise such a file reads as empty.
LONG Load(const std::string& file, ZrRegStore* store, bool strict) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file is a success even when strict, because the first change must be able to start
    // from nothing and create it.
    if (errno == ENOENT) {
      store->Parse(nullptr, 0);
      return ERROR_SUCCESS;
    }
    store->Parse(nullptr, 0);
    return strict ? static_cast<LONG>(ZrWin_ErrorFromErrno(errno, ERROR_BADDB)) : ERROR_SUCCESS;
  }
  std::vector<uint8_t> bytes;
  const bool ok = ReadWhole(fd, &bytes);
  close(fd);
  if (!ok) {
    store->Parse(nullptr, 0);
    return strict ? ERROR_BADDB : ERROR_SUCCESS;
  }
  // A file of zero bytes passes even when strict, although Parse finds no first line in it: there
  // is no content that a save could destroy. With content and no valid first line, a strict load
  // stops the change before Save can replace the file.
  if (!store->Parse(bytes.data(), bytes.size()) && !bytes.empty() && strict) return ERROR_BADDB;
  return ERROR_SUCCESS;
}

// Creates the folders above the file as needed.
int MakeParents(const std::string& file) {
  // The search starts at 1 to pass over the leading slash. For "/a/b/r.reg" it makes "/a", then
  // "/a/b", and stops because no slash follows. A folder that already exists is not an error.
  for (size_t slash = file.find('/', 1); slash != std::string::npos;
       slash = file.find('/', slash + 1)) {
    const std::string dir = file.substr(0, slash);
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

// write may take fewer bytes than asked, so the loop goes on from the count already done and
// restarts after an interrupting signal.
bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

LONG Save(const std::string& file, const ZrRegStore& store) {
  // The copy sits in the same folder as the target, because rename cannot cross file systems. The
  // process id keeps the name apart from other processes, and the lock held by Change keeps
  // threads of this process from using it together.
  const std::string tmp = file + ".tmp." + std::to_string(getpid());
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return static_cast<LONG>(ZrWin_ErrorFromErrno(errno, ERROR_WRITE_FAULT));
  // fsync comes before the rename so that the final name is not given to a file whose bytes have
  // yet to reach the disk. Readers take no lock: they see either the old complete file or the new
  // one.
  const bool ok = WriteAll(fd, store.Serialize()) && fsync(fd) == 0;
  // Saved at once, since close may overwrite errno.
  const int err = errno;
  close(fd);
  if (!ok || rename(tmp.c_str(), file.c_str()) != 0) {
    // When the write succeeded, the failure came from rename and errno is current; otherwise the
    // saved value applies. It must be read before unlink, which can change errno too.
    const int e = ok ? errno : err;
    unlink(tmp.c_str());
    return static_cast<LONG>(ZrWin_ErrorFromErrno(e, ERROR_WRITE_FAULT));
  }
  return ERROR_SUCCESS;
}

// Runs a change under the store's lock: load, change, save. `change`
// returns ERROR_SUCCESS to save, anything else to give up unsaved.
template <class F>
LONG Change(F change) {
  const std::string file = StorePath();
  if (const int err = MakeParents(file))
    return static_cast<LONG>(ZrWin_ErrorFromErrno(err, ERROR_PATH_NOT_FOUND));
  // The lock is on a file of its own because Save replaces the store file. A lock on the store
  // file would stay with the old one after the rename, and a later process would lock the new one
  // at the same time.
  const std::string lock_path = file + ".lock";
  const int lock = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) return static_cast<LONG>(ZrWin_ErrorFromErrno(errno, ERROR_ACCESS_DENIED));
  while (flock(lock, LOCK_EX) != 0 && errno == EINTR) {
  }
  // Closing releases the lock, whatever ends the change.
  struct Unlock {
    int fd;
    ~Unlock() { close(fd); }
  } unlock{lock};
  ZrRegStore store;
  // The load happens under the lock, so the change builds on the last saved state and does not
  // undo another process's work.
  LONG result = Load(file, &store, true);
  if (result == ERROR_SUCCESS) result = change(&store);
  if (result == ERROR_SUCCESS) result = Save(file, store);
  return result;
}

// A null name becomes the empty name, which stands for the key's default value.
std::u16string NameOf(LPCWSTR name) { return name ? std::u16string(name) : std::u16string(); }

// A change of the key a handle names (ERROR_KEY_DELETED when it has gone).
template <class F>
LONG ChangeKey(HKEY handle, F change) {
  ZrRegStore::Root root;
  std::vector<std::u16string> path;
  // The handle is resolved before the store's lock is taken, so a bad handle costs no file access.
  if (!Resolve(handle, &root, &path)) return ERROR_INVALID_HANDLE;
  return Change([&](ZrRegStore* store) -> LONG {
    // Walks without creating, so a write through an old handle does not bring a deleted key back.
    ZrRegKey* key = store->Walk(root, path, false);
    if (!key) return ERROR_KEY_DELETED;
    return change(key);
  });
}

}  // namespace

// Null returns to the location under HOME. Handles hold a root and path but no file name, so ones
// already open refer to the new file from their next call.
void ZRPlatform_SetRegistryPath(const char* path) {
  std::lock_guard<std::mutex> hold(g_env_lock);
  if (path)
    setenv("ZR_REGISTRY", path, 1);
  else
    unsetenv("ZR_REGISTRY");
}

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM, PHKEY phkResult) {
  // Memory that runs out is ERROR_NOT_ENOUGH_MEMORY, never an exception.
  return ZrWin_OrOutOfMemory<LSTATUS>(ERROR_NOT_ENOUGH_MEMORY, [&]() -> LSTATUS {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    ZrRegStore::Root root;
    std::vector<std::u16string> path;
    if (!Resolve(hKey, &root, &path)) return ERROR_INVALID_HANDLE;
    // The new components go after those of the parent handle: a handle to "Software" opened with
    // "A\B" gives Software, A, B.
    for (std::u16string& part : ZrReg_SplitPath(lpSubKey)) path.push_back(std::move(part));
    ZrRegStore store;
    // The result can be ignored, because a load that is not strict returns ERROR_SUCCESS in every
    // case.
    Load(StorePath(), &store, false);
    if (!store.Walk(root, path, false)) return ERROR_FILE_NOT_FOUND;
    *phkResult = NewHandle(root, std::move(path));
    return ERROR_SUCCESS;
  });
}

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM,
                        const struct _SECURITY_ATTRIBUTES*, PHKEY phkResult,
                        LPDWORD lpdwDisposition) {
  // Memory that runs out is ERROR_NOT_ENOUGH_MEMORY, never an exception.
  return ZrWin_OrOutOfMemory<LSTATUS>(ERROR_NOT_ENOUGH_MEMORY, [&]() -> LSTATUS {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    ZrRegStore::Root root;
    std::vector<std::u16string> path;
    if (!Resolve(hKey, &root, &path)) return ERROR_INVALID_HANDLE;
    for (std::u16string& part : ZrReg_SplitPath(lpSubKey)) {
      // Over-long names are refused here, before the lock is taken or the file touched.
      if (part.size() > kZrRegMaxKeyName) return ERROR_INVALID_PARAMETER;
      path.push_back(std::move(part));
    }
    // The limit counts the parent handle's components as well: 512 in total pass, 513 do not.
    if (path.size() > kZrRegMaxDepth) return ERROR_INVALID_PARAMETER;
    {
      // An existing key is found without the lock and without rewriting the file. The block frees
      // this store before Change loads another.
      ZrRegStore store;
      Load(StorePath(), &store, false);
      if (store.Walk(root, path, false)) {
        if (lpdwDisposition) *lpdwDisposition = REG_OPENED_EXISTING_KEY;
        *phkResult = NewHandle(root, std::move(path));
        return ERROR_SUCCESS;
      }
    }
    DWORD disposition = REG_OPENED_EXISTING_KEY;
    const LONG result = Change([&](ZrRegStore* store) -> LONG {
      // Looked up again under the lock, because another process may have created the key since the
      // first look. The disposition then tells who really created it.
      if (!store->Walk(root, path, false)) {
        disposition = REG_CREATED_NEW_KEY;
        if (!store->Walk(root, path, true)) return ERROR_INVALID_PARAMETER;
      }
      return ERROR_SUCCESS;
    });
    if (result != ERROR_SUCCESS) return result;
    if (lpdwDisposition) *lpdwDisposition = disposition;
    *phkResult = NewHandle(root, std::move(path));
    return ERROR_SUCCESS;
  });
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                         LPBYTE lpData, LPDWORD lpcbData) {
  // Memory that runs out is ERROR_NOT_ENOUGH_MEMORY, never an exception.
  return ZrWin_OrOutOfMemory<LSTATUS>(ERROR_NOT_ENOUGH_MEMORY, [&]() -> LSTATUS {
    // A buffer without a size cannot be filled within bounds, so that pair is refused.
    if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
    ZrRegStore::Root root;
    std::vector<std::u16string> path;
    if (!Resolve(hKey, &root, &path)) return ERROR_INVALID_HANDLE;
    ZrRegStore store;
    Load(StorePath(), &store, false);
    ZrRegKey* key = store.Walk(root, path, false);
    if (!key) return ERROR_KEY_DELETED;
    ZrRegValue* value = key->FindValue(NameOf(lpValueName));
    if (!value) return ERROR_FILE_NOT_FOUND;
    // Set before the size is checked, so the caller learns the type even when the answer is
    // ERROR_MORE_DATA.
    if (lpType) *lpType = value->type;
    const DWORD size = static_cast<DWORD>(value->data.size());
    if (!lpcbData) return ERROR_SUCCESS;
    if (lpData) {
      // For a value of 12 bytes and a buffer of 8, nothing is copied, the size becomes 12 and the
      // caller can retry. With a null buffer the size is reported as a success.
      if (*lpcbData < size) {
        *lpcbData = size;
        return ERROR_MORE_DATA;
      }
      if (size) memcpy(lpData, value->data.data(), size);
    }
    *lpcbData = size;
    return ERROR_SUCCESS;
  });
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                       DWORD cbData) {
  // Memory that runs out is ERROR_NOT_ENOUGH_MEMORY, never an exception.
  return ZrWin_OrOutOfMemory<LSTATUS>(ERROR_NOT_ENOUGH_MEMORY, [&]() -> LSTATUS {
    // Null data with a size of zero is accepted and stores an empty value.
    if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
    const std::u16string name = NameOf(lpValueName);
    if (name.size() > kZrRegMaxValueName) return ERROR_INVALID_PARAMETER;
    return ChangeKey(hKey, [&](ZrRegKey* key) -> LONG {
      key->SetValue(name, dwType, lpData, cbData);
      return ERROR_SUCCESS;
    });
  });
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  // Memory that runs out is ERROR_NOT_ENOUGH_MEMORY, never an exception.
  return ZrWin_OrOutOfMemory<LSTATUS>(ERROR_NOT_ENOUGH_MEMORY, [&]() -> LSTATUS {
    return ChangeKey(hKey, [&](ZrRegKey* key) -> LONG {
      // ERROR_FILE_NOT_FOUND also makes Change give up, so the file is not rewritten when there
      // was nothing to remove.
      return key->RemoveValue(NameOf(lpValueName)) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
  });
}

LSTATUS RegCloseKey(HKEY hKey) {
  ZrRegStore::Root root;
  if (IsPredefined(hKey, &root)) return ERROR_SUCCESS;
  OpenKey* k = reinterpret_cast<OpenKey*>(hKey);
  {
    std::lock_guard<std::mutex> hold(g_keys_lock);
    // The erase both checks the handle and claims it: of two threads closing the same handle, one
    // gets the object to delete and the other ERROR_INVALID_HANDLE.
    if (!LiveKeys().erase(k)) return ERROR_INVALID_HANDLE;
  }
  delete k;
  return ERROR_SUCCESS;
}

bool ZRPlatform_ExportRegistryKey(const WCHAR* key, std::vector<uint8_t>* out) {
  if (!key || !out) return false;
  std::vector<std::u16string> path = ZrReg_SplitPath(key);
  if (path.empty()) return false;
  // Copied, because erasing the first component shifts the others into its place.
  // "HKCU\Software\App" leaves the path Software, App below the current user's root.
  const std::u16string root_name = path.front();
  path.erase(path.begin());
  ZrRegStore::Root root;
  if (ZrReg_NameEquals(root_name, u"HKEY_CURRENT_USER") || ZrReg_NameEquals(root_name, u"HKCU"))
    root = ZrRegStore::kCurrentUser;
  else if (ZrReg_NameEquals(root_name, u"HKEY_LOCAL_MACHINE") ||
           ZrReg_NameEquals(root_name, u"HKLM"))
    root = ZrRegStore::kLocalMachine;
  else if (ZrReg_NameEquals(root_name, u"HKEY_CLASSES_ROOT") || ZrReg_NameEquals(root_name, u"HKCR"))
    root = ZrRegStore::kClassesRoot;
  else
    return false;
  ZrRegStore store;
  Load(StorePath(), &store, false);
  return store.SerializeKey(root, path, out);
}
