// The crash-report service protocol: the service address, the first
// request's reply split into report id and field key, the multipart form
// of the upload (report fields enciphered with the field key, the archive
// as a file part) and the message chosen for the upload's reply.
#pragma once

#include <cstdint>

#include "apps/tarvek/option_parser.h"
#include "core/foundation/zr_bytestring.h"
#include "core/foundation/zr_widestring.h"

// The path of both requests; the first one adds the query "do=first".
extern const char16_t kReportPath[];
extern const char16_t kSessionPath[];

// The service: HKCU "Software\Ondrel Software\Tarvek" value "ServiceUrl",
// "http://HOST[:PORT]" or "https://HOST[:PORT]" with an optional final "/";
// HOST a name, an IPv4 address or a bracketed IPv6 address. Without the
// value "http://127.0.0.1".
struct ServiceAddress {
  CZR_WideString host;  // as written in the address (IPv6 with brackets)
  uint16_t port = 80;
  bool secure = false;
  bool default_port = true;
};
extern const char16_t kServiceKey[];
extern const char16_t kServiceValue[];
bool ParseServiceUrl(const CZR_WideString& url, ServiceAddress* out);
// The configured service; false when the setting is not a valid address.
bool ReadServiceAddress(ServiceAddress* out);

// The report id is the bytes before the first LF (a CR before it stays);
// the key the bytes after it without any CR or LF. Without LF the id is
// empty and the key the whole reply without CR and LF. False when memory
// ran out.
bool SplitSessionReply(const CZR_ByteString& reply, CZR_ByteString* id, CZR_ByteString* key);

// The texts of the upload below are never empty: empty is memory that ran
// out (a text that could not be had whole).
CZR_ByteString BuildMultipartBoundary();
CZR_ByteString BuildFormPart(const CZR_ByteString& boundary, const CZR_ByteStringView& name,
                             const CZR_ByteString& value);
// CipherStringHex mode 8 of the text under the key, both up to their first
// zero byte.
CZR_ByteString EncryptFieldHex(const CZR_ByteString& key, const CZR_ByteString& text);
// Empty for an empty value, and when memory runs out.
CZR_ByteString BuildEncryptedFormPart(const CZR_ByteString& key, const CZR_ByteString& boundary,
                                      const CZR_ByteStringView& name,
                                      const CZR_WideString& value);
// The form fields after a leading CR LF: "id" in clear, then "mac" (when
// found), "comment", "email", "product", "language", "os", "version" and
// "edition" (when not empty), enciphered.
CZR_ByteString BuildFormFieldsFrom(const CZR_ByteString& key, const CZR_ByteString& id,
                                   const CZR_ByteString& mac, const TarvekOptionsRecord& options);
// The same with the machine's MAC address and the process's options;
// empty when the address cannot be told.
CZR_ByteString BuildFormFields(const CZR_ByteString& key, const CZR_ByteString& id);
// The archive's part header; its file name is the text after the path's
// last backslash or slash, in UTF-8.
CZR_ByteString BuildFilePartHeader(const CZR_WideString& archive_path,
                                   const CZR_ByteString& boundary);
CZR_ByteString BuildMultipartTrailer(const CZR_ByteString& boundary);
// The upload's header lines, each ended by CR LF.
CZR_ByteString BuildRequestHeaders(const CZR_ByteString& boundary, const CZR_WideString& host);

// The message for the upload's reply, fetched from the language module
// (section "Tarvek_DLL"): status 200 maps the body by the reply table,
// any other status gives 12014 with the status in place of its first "%d".
// Empty when memory runs out.
CZR_WideString UploadReplyMessage(uint32_t status, const CZR_WideString& body);
// `text` with its first "%d" replaced by the number; no other "%" sequence
// is interpreted. Empty when memory runs out.
CZR_WideString ReplaceFirstNumberField(const CZR_WideString& text, int64_t number);

// The MAC address of the first network adapter that answers, as
// "%02X-%02X-%02X-%02X-%02X-%02X", or empty (none answers). False when
// memory ran out: the address that would have been sent is not known.
bool FindMacAddress(CZR_ByteString* mac);
// FindMacAddress's address, empty when it fails.
CZR_ByteString GetMacAddress();
// True when the adapter answered: `out` gets its address, or stays empty
// when memory ran out (the search ends there too).
bool QueryAdapterMac(uint8_t lana, CZR_ByteString* out);
