// Small facilities of the desktop programs: the keyed string cipher to hex
// text and back, hex helpers, registry value helpers, the Administrators
// check and XML escaping. None keeps state.
#pragma once

#include <cstdint>

#include <windows.h>

#include "core/foundation/zr_bytestring.h"
#include "core/foundation/zr_widestring.h"

// Mode 8: AES-128-CBC (zero chaining value) of the text zero-padded to a
// multiple of 16 bytes, as upper-case hex. Mode 9: the reverse, from hex of
// either case; the result is cut at its first zero byte when the last
// deciphered byte is zero. Only the key's first 16 bytes (up to a zero
// byte) count. Any other mode, bad hex, hex that is not whole 16-byte
// blocks, or memory that runs out gives an empty text.
CZR_ByteString CipherStringHex(int32_t mode, const CZR_ByteString& key, const CZR_ByteString& text);

// 0-15 for a hex digit of either case with ok set; ok cleared otherwise.
uint8_t HexDigitValue(char ch, bool* ok);
// Two digits per byte; false at the first bad digit (so also for an odd
// length), and when memory runs out. An empty text gives true and no bytes.
bool HexToBytes(const CZR_ByteStringView& hex, CZR_ByteString* bytes);
// Two upper-case digits per byte; empty when memory runs out.
CZR_ByteString BytesToHex(const uint8_t* bytes, int32_t length);

// The text of a REG_SZ or REG_EXPAND_SZ value (not expanded) of at most 63
// units: up to the first zero unit or the end of the data. Empty on any
// failure, for a longer text, and for values of other types.
CZR_WideString ReadRegString(HKEY root, const char16_t* sub_key, const char16_t* value_name);
// A 4-byte REG_DWORD value; 0 on any failure and for values of other types.
uint32_t ReadRegDword(HKEY root, const char16_t* sub_key, const char16_t* value_name);
// Create or open the key and set the value; 1 when it was set, else 0.
int32_t WriteRegString(HKEY root, const char16_t* sub_key, const char16_t* value_name,
                       const CZR_WideString& text);
int32_t WriteRegDword(HKEY root, const char16_t* sub_key, const char16_t* value_name,
                      uint32_t value);

// True when the calling thread's token (the process's without one) passes
// an access check against a descriptor granting access to the local
// Administrators group. A failed check prints
// "AccessCheck() failed with error N" to the standard output.
bool IsUserAdministrator();

// "&", '"', "<", ">" and "'" as entities.
CZR_WideString EscapeXmlText(const CZR_WideString& text);
