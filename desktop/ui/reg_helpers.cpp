/*
 * Reads and writes single registry values as text or as 32-bit numbers. The readers fetch raw
 * bytes into a fixed buffer through QueryValue, check the stored type and assemble the result; the
 * writers lay out little-endian bytes and pass them to SetValue. Each call opens and closes its
 * own key, so no handle outlives it. Failures are folded into an empty text or 0, which a reader's
 * caller cannot tell from a stored empty text or 0.
 */
#include "desktop/ui/ui_utils.h"

namespace {

constexpr DWORD kTextBufferBytes = 128;

// Reads a value of at most `size` bytes into `data`; false on any failure.
bool QueryValue(HKEY root, const char16_t* sub_key, const char16_t* value_name, DWORD* type,
                BYTE* data, DWORD* size) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, sub_key, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  // Data larger than the buffer comes back as ERROR_MORE_DATA and so counts as a failure, never as
  // a shortened value.
  const LSTATUS status = RegQueryValueExW(key, value_name, nullptr, type, data, size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

int32_t SetValue(HKEY root, const char16_t* sub_key, const char16_t* value_name, DWORD type,
                 const BYTE* data, DWORD size) {
  HKEY key = nullptr;
  // Missing keys along the path are created, so a first write needs no preparation.
  if (RegCreateKeyExW(root, sub_key, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr,
                      &key, nullptr) != ERROR_SUCCESS)
    return 0;
  const LSTATUS status = RegSetValueExW(key, value_name, 0, type, data, size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? 1 : 0;
}

}  // namespace

CZR_WideString ReadRegString(HKEY root, const char16_t* sub_key, const char16_t* value_name) {
  BYTE data[kTextBufferBytes] = {};
  DWORD size = sizeof(data);
  DWORD type = REG_NONE;
  if (!QueryValue(root, sub_key, value_name, &type, data, &size)) return CZR_WideString();
  if (type != REG_SZ && type != REG_EXPAND_SZ) return CZR_WideString();
  // The text ends at its first zero unit or with the data returned.
  char16_t text[kTextBufferBytes / 2];
  int32_t length = 0;
  // Registry text may lack its terminator or have an odd size, so the loop is bound by the
  // returned size: 5 bytes give two units, and 128 bytes at most the 64 that text holds.
  for (DWORD i = 0; i + 1 < size; i += 2) {
    const char16_t unit = static_cast<char16_t>(data[i] | data[i + 1] << 8);
    if (unit == 0) break;
    text[length++] = unit;
  }
  return CZR_WideString(text, length);
}

uint32_t ReadRegDword(HKEY root, const char16_t* sub_key, const char16_t* value_name) {
  BYTE data[4] = {};
  DWORD size = sizeof(data);
  DWORD type = REG_NONE;
  if (!QueryValue(root, sub_key, value_name, &type, data, &size)) return 0;
  if (type != REG_DWORD || size != 4) return 0;
  // The top byte is widened before its shift because data[3] << 24 as an int could run into the
  // sign bit.
  return static_cast<uint32_t>(data[0] | data[1] << 8 | data[2] << 16) |
         static_cast<uint32_t>(data[3]) << 24;
}

int32_t WriteRegString(HKEY root, const char16_t* sub_key, const char16_t* value_name,
                       const CZR_WideString& text) {
  // The extra unit stores the terminator: "de" becomes 3 units, 6 bytes.
  const DWORD units = static_cast<DWORD>(text.GetLength()) + 1;
  BYTE* data = new BYTE[units * 2];
  for (DWORD i = 0; i < units; ++i) {
    const char16_t unit = text.c_str()[i];
    data[2 * i] = static_cast<BYTE>(unit & 0xFF);
    data[2 * i + 1] = static_cast<BYTE>(unit >> 8);
  }
  const int32_t result = SetValue(root, sub_key, value_name, REG_SZ, data, units * 2);
  delete[] data;
  return result;
}

int32_t WriteRegDword(HKEY root, const char16_t* sub_key, const char16_t* value_name,
                      uint32_t value) {
  const BYTE data[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8),
                        static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 24)};
  return SetValue(root, sub_key, value_name, REG_DWORD, data, sizeof(data));
}
