/*
 * Turns a configured address, the server's first reply and the run's options into the texts of a
 * crash-report upload, and the server's answer into a message for the user. The id and key split
 * from the first reply feed the form builders: the id goes in clear, the other fields enciphered
 * under the key. Fields, file header and trailer are separate pieces that fit together only when
 * built with one boundary. Failure travels as false or as an empty text, and the builders pass an
 * empty boundary or part on as an empty result, so no partly built form comes out.
 */
#include "apps/tarvek/report_protocol.h"

#include <windows.h>
#include <nb30.h>

#include <cstdio>
#include <cstring>

#include "apps/tarvek/tarvek_strings.h"
#include "apps/tarvek/tarvek_text.h"
#include "desktop/ui/lang_module.h"
#include "desktop/ui/ui_utils.h"

const char16_t kReportPath[] = u"/app_crash/app_up.php";
const char16_t kSessionPath[] = u"/app_crash/app_up.php?do=first";
const char16_t kServiceKey[] = u"Software\\Ondrel Software\\Tarvek";
const char16_t kServiceValue[] = u"ServiceUrl";

namespace {

const char kCrLf[] = "\r\n";

// The host scan stops at the first unit outside this ASCII set, and ParseServiceUrl then accepts
// only a colon there. That is how a path, a user name with "@" or a non-ASCII host gets refused.
bool IsHostNameUnit(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
         c == u'-' || c == u'.';
}

bool IsIpv6Unit(char16_t c) {
  return (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F') || (c >= u'0' && c <= u'9') ||
         c == u':' || c == u'.';
}

// The text up to its first zero byte; false when memory ran out.
bool CutAtZero(const CZR_ByteString& s, CZR_ByteString* out) {
  const int32_t zero = s.Find('\0');
  if (zero < 0) {
    *out = s;
    return true;
  }
  return JoinText(out, {CZR_ByteStringView(s.c_str(), zero)});
}

}  // namespace

bool ParseServiceUrl(const CZR_WideString& url, ServiceAddress* out) {
  ServiceAddress a;
  // The scheme, its ASCII letters in either case.
  auto starts = [&url](const char16_t* scheme, int32_t length) {
    if (url.GetLength() < length) return false;
    for (int32_t i = 0; i < length; ++i) {
      // Only A to Z is folded, by adding 32, so the comparison does not depend on the locale.
      // `scheme` must be given in lower case.
      const char16_t c = url[i] >= u'A' && url[i] <= u'Z' ? char16_t(url[i] + 32) : url[i];
      if (c != scheme[i]) return false;
    }
    return true;
  };
  int32_t skip = 0;
  if (starts(u"http://", 7)) {
    skip = 7;
  } else if (starts(u"https://", 8)) {
    skip = 8;
    a.secure = true;
    a.port = 443;
  } else {
    return false;
  }
  int32_t length = url.GetLength() - skip;
  if (length > 0 && url[skip + length - 1] == u'/') --length;
  CZR_WideString rest;
  if (!JoinText(&rest, {CZR_WideStringView(url.c_str() + skip, length)})) return false;
  int32_t host_end = 0;
  if (!rest.IsEmpty() && rest[0] == u'[') {
    const int32_t close = rest.Find(u']');
    // Covers both a missing bracket (-1) and the empty "[]", where the bracket is found at 1.
    if (close < 2) return false;
    for (int32_t i = 1; i < close; ++i)
      if (!IsIpv6Unit(rest[i])) return false;
    host_end = close + 1;
  } else {
    while (host_end < rest.GetLength() && IsHostNameUnit(rest[host_end])) ++host_end;
    if (host_end == 0 || rest[0] == u'-' || rest[0] == u'.') return false;
  }
  if (!JoinText(&a.host, {CZR_WideStringView(rest.c_str(), host_end)})) return false;
  if (host_end < rest.GetLength()) {
    // After the host comes either nothing or a colon with at least one unit behind it, so "host:"
    // is refused.
    if (rest[host_end] != u':' || host_end + 1 == rest.GetLength()) return false;
    uint32_t port = 0;
    for (int32_t i = host_end + 1; i < rest.GetLength(); ++i) {
      if (rest[i] < u'0' || rest[i] > u'9') return false;
      port = port * 10 + (rest[i] - u'0');
      // Checked after each digit, so `port` stays below 655360 and cannot overflow however many
      // digits follow.
      if (port > 65535) return false;
    }
    if (port == 0) return false;
    a.default_port = port == a.port;
    a.port = static_cast<uint16_t>(port);
  }
  *out = a;
  return true;
}

bool ReadServiceAddress(ServiceAddress* out) {
  // A key or value that cannot be read because memory ran out is no
  // address, never the default in its place.
  const CZR_WideString fallback = u"http://127.0.0.1";
  HKEY key = nullptr;
  const LONG opened = RegOpenKeyExW(HKEY_CURRENT_USER, kServiceKey, 0, KEY_READ, &key);
  if (opened == ERROR_NOT_ENOUGH_MEMORY) return false;
  // Any other failure to open the key, a missing key included, counts as no setting and gives the
  // fallback.
  if (opened != ERROR_SUCCESS) return ParseServiceUrl(fallback, out);
  CZR_WideString url;
  DWORD type = 0, size = 0;
  LONG read = RegQueryValueExW(key, kServiceValue, nullptr, &type, nullptr, &size);
  bool found = read == ERROR_SUCCESS;
  // A value of another type, an empty one or one over 4096 bytes skips the read, but `found` stays
  // true. `url` is then empty and is refused below, so a bad setting is reported instead of being
  // replaced by the fallback.
  if (found && (type == REG_SZ || type == REG_EXPAND_SZ) && size > 0 && size <= 4096) {
    // The units up to the first zero, or to the end of the data.
    char16_t units[4096 / 2 + 1] = {};
    // Registry text may lack its terminator. The buffer has one zeroed unit more than the 4096
    // bytes allowed, so the text always ends. Should the value grow between the two reads, this
    // one fails and `url` stays empty.
    read = RegQueryValueExW(key, kServiceValue, nullptr, &type, reinterpret_cast<BYTE*>(units),
                            &size);
    if (read == ERROR_SUCCESS && !JoinText(&url, {CZR_WideStringView(units)}))
      read = ERROR_NOT_ENOUGH_MEMORY;
  }
  RegCloseKey(key);
  if (read == ERROR_NOT_ENOUGH_MEMORY) return false;
  return ParseServiceUrl(found ? url : fallback, out);
}

// For "12\r\nAB\r\nCD" the LF is at 3, so the id is "12\r" and the key "ABCD".
bool SplitSessionReply(const CZR_ByteString& reply, CZR_ByteString* id, CZR_ByteString* key) {
  const int32_t lf = reply.Find('\n');
  const int32_t id_length = lf < 0 ? 0 : lf;
  const int32_t rest = lf < 0 ? 0 : lf + 1;
  // The key: the rest without CR and LF, copied into one block.
  CZR_ByteString kept;
  // A buffer is asked for only when bytes remain after the LF, so a null `out` together with
  // remaining bytes means that memory ran out, not that the key is empty.
  char* out = reply.GetLength() > rest ? kept.GetBuffer(reply.GetLength() - rest) : nullptr;
  if (reply.GetLength() > rest && !out) return false;
  int32_t n = 0;
  for (int32_t i = rest; i < reply.GetLength(); ++i)
    if (reply[i] != '\r' && reply[i] != '\n') out[n++] = reply[i];
  if (out) kept.ReleaseBuffer(n);
  if (!JoinText(id, {CZR_ByteStringView(reply.c_str(), id_length)})) return false;
  *key = std::move(kept);
  return true;
}

// The text is constant, so pieces built from separate calls still carry the same boundary.
CZR_ByteString BuildMultipartBoundary() {
  CZR_ByteString b;
  JoinText(&b, {"---------------------------", "D514116929C24f35"});
  return b;
}

CZR_ByteString BuildFormPart(const CZR_ByteString& boundary, const CZR_ByteStringView& name,
                             const CZR_ByteString& value) {
  // A boundary is never empty: empty is one that could not be had (memory
  // ran out).
  CZR_ByteString part;
  // The part opens with the CR LF that ends whatever stands before it, and its own value gets
  // none. The next part or the trailer supplies that line end.
  if (boundary.IsEmpty() ||
      !JoinText(&part, {kCrLf, "--", boundary, kCrLf, "Content-Disposition: form-data; name=\"",
                        name, "\"", kCrLf, kCrLf, value}))
    return CZR_ByteString();
  return part;
}

CZR_ByteString EncryptFieldHex(const CZR_ByteString& key, const CZR_ByteString& text) {
  CZR_ByteString cut_key, cut_text;
  if (!CutAtZero(key, &cut_key) || !CutAtZero(text, &cut_text)) return CZR_ByteString();
  return CipherStringHex(8, cut_key, cut_text);
}

namespace {

// The part of `text` (not empty) enciphered; empty when memory ran out. A
// text cut to nothing at its first zero byte is enciphered to nothing.
CZR_ByteString EncipheredPart(const CZR_ByteString& key, const CZR_ByteString& boundary,
                              const CZR_ByteStringView& name, const CZR_ByteString& text) {
  const CZR_ByteString hex = EncryptFieldHex(key, text);
  // An empty cipher text has two causes, told apart by the first byte: a leading zero byte means
  // there was nothing to encipher, anything else is a failure. Reading text[0] is why the callers
  // must rule out an empty text first.
  if (hex.IsEmpty() && text[0] != '\0') return CZR_ByteString();
  return BuildFormPart(boundary, name, hex);
}

}  // namespace

CZR_ByteString BuildEncryptedFormPart(const CZR_ByteString& key, const CZR_ByteString& boundary,
                                      const CZR_ByteStringView& name,
                                      const CZR_WideString& value) {
  if (value.IsEmpty()) return CZR_ByteString();
  // A value whose cipher text could not be had gives no part (empty), as
  // an empty value does; the caller tells them apart.
  CZR_ByteString utf8;
  if (!Utf8Text(value, &utf8) || utf8.IsEmpty()) return CZR_ByteString();
  return EncipheredPart(key, boundary, name, utf8);
}

CZR_ByteString BuildFormFieldsFrom(const CZR_ByteString& key, const CZR_ByteString& id,
                                   const CZR_ByteString& mac, const TarvekOptionsRecord& options) {
  const CZR_ByteString boundary = BuildMultipartBoundary();
  CZR_ByteString fields;
  const CZR_ByteString id_part = BuildFormPart(boundary, "id", id);
  if (id_part.IsEmpty() || !JoinText(&fields, {kCrLf, id_part})) return CZR_ByteString();
  if (!mac.IsEmpty()) {
    const CZR_ByteString part = EncipheredPart(key, boundary, "mac", mac);
    if (part.IsEmpty() || !AppendText(&fields, {part})) return CZR_ByteString();
  }
  const struct {
    const char* name;
    const CZR_WideString& value;
  } parts[] = {
      {"comment", options.comment}, {"email", options.email},     {"product", options.product},
      {"language", options.language}, {"os", options.os},         {"version", options.version},
      {"edition", options.edition},
  };
  for (const auto& p : parts) {
    // An empty option is skipped here because BuildEncryptedFormPart returns the same empty result
    // for it as for a failure, which would drop the whole form.
    if (p.value.IsEmpty()) continue;
    const CZR_ByteString part = BuildEncryptedFormPart(key, boundary, p.name, p.value);
    // Every field that is not empty, or no form: a report without one
    // of its fields is not the report.
    if (part.IsEmpty() || !AppendText(&fields, {part})) return CZR_ByteString();
  }
  return fields;
}

// An empty address with a true result only leaves out the "mac" field; a false result gives up the
// form.
CZR_ByteString BuildFormFields(const CZR_ByteString& key, const CZR_ByteString& id) {
  CZR_ByteString mac;
  if (!FindMacAddress(&mac)) return CZR_ByteString();
  return BuildFormFieldsFrom(key, id, mac, TarvekOptions);
}

CZR_ByteString BuildFilePartHeader(const CZR_WideString& archive_path,
                                   const CZR_ByteString& boundary) {
  CZR_ByteString header, file_name;
  // The header ends with an empty line, so the archive's bytes must follow it directly; the
  // trailer's leading CR LF closes them.
  if (boundary.IsEmpty() || !Utf8Text(FileNameIn(archive_path), &file_name) ||
      !JoinText(&header, {kCrLf, "--", boundary, kCrLf,
                          "Content-Disposition: form-data; name=\"upload_file\"; filename=\"",
                          file_name, "\"", kCrLf, "Content-Type: application/zip", kCrLf,
                          "Content-Transfer-Encoding: binary", kCrLf, kCrLf}))
    return CZR_ByteString();
  return header;
}

CZR_ByteString BuildMultipartTrailer(const CZR_ByteString& boundary) {
  CZR_ByteString trailer;
  if (boundary.IsEmpty() ||
      !JoinText(&trailer, {kCrLf, "--", boundary, "----", "\r\n\r\n\r\n"}))
    return CZR_ByteString();
  return trailer;
}

CZR_ByteString BuildRequestHeaders(const CZR_ByteString& boundary, const CZR_WideString& host) {
  CZR_ByteString headers, host_utf8;
  if (boundary.IsEmpty() || !Utf8Text(host, &host_utf8) ||
      !JoinText(&headers, {"Accept:*/*\r\n", "Content-Type: multipart/form-data; boundary=",
                           boundary, kCrLf, "Host: ", host_utf8, kCrLf,
                           "Connection: Keep-Alive\r\n"}))
    return CZR_ByteString();
  return headers;
}

// The number is spliced in rather than the text used as a format, so "Status %d: %s" with 404
// gives "Status 404: %s". A text without "%d" comes back unchanged.
CZR_WideString ReplaceFirstNumberField(const CZR_WideString& text, int64_t number) {
  const int32_t at = text.Find(u"%d");
  if (at < 0) return text;
  CZR_WideString digits, out;
  if (digits.Format(u"%lld", static_cast<long long>(number)) == 0 ||
      !JoinText(&out, {CZR_WideStringView(text.c_str(), at), digits,
                       CZR_WideStringView(text.c_str() + at + 2, text.GetLength() - at - 2)}))
    return CZR_WideString();
  return out;
}

CZR_WideString UploadReplyMessage(uint32_t status, const CZR_WideString& body) {
  if (status != 200) return ReplaceFirstNumberField(TarvekString(12014), status);
  static const struct {
    const char16_t* reply;
    uint32_t id;
  } kReplies[] = {
      {u"OK", 12002},     {u"ERR001", 12003}, {u"ERR002", 12004}, {u"ERR003", 12009},
      {u"ERR004", 12006}, {u"ERR005", 12007}, {u"ERR006", 12005},
  };
  for (const auto& r : kReplies)
    if (body.Equal(r.reply)) return TarvekString(r.id);
  // Six units is the length of the "ERR001" form, so an unlisted code such as "ERR007" is shown
  // behind the prefix. Equal needs the exact body: "OK" with a line end has another length and
  // gets the general message.
  if (body.GetLength() == 6) {
    CZR_WideString message;
    const CZR_WideString prefix = TarvekString(12023);
    if (prefix.IsEmpty() || !JoinText(&message, {prefix, body})) return CZR_WideString();
    return message;
  }
  return TarvekString(12022);
}

bool QueryAdapterMac(uint8_t lana, CZR_ByteString* out) {
  out->Empty();
  NCB ncb;
  memset(&ncb, 0, sizeof ncb);
  // NetBIOS wants an adapter reset by the process before other commands are sent to it. The result
  // is not looked at, since the status query below fails by itself if the adapter is unusable.
  ncb.ncb_command = NCBRESET;
  ncb.ncb_lana_num = lana;
  Netbios(&ncb);
  struct {
    ADAPTER_STATUS status;
    NAME_BUFFER names[30];
  } adapter;
  memset(&ncb, 0, sizeof ncb);
  memset(&adapter, 0, sizeof adapter);
  ncb.ncb_command = NCBASTAT;
  ncb.ncb_lana_num = lana;
  memcpy(ncb.ncb_callname, "* ", 2);
  ncb.ncb_buffer = reinterpret_cast<PUCHAR>(&adapter);
  // Matches the structure above: 60 bytes of status and 30 names of 18 bytes. Change it together
  // with the `names` array.
  ncb.ncb_length = 600;
  const UCHAR status = Netbios(&ncb);
  // True with an empty `out` stops the search in FindMacAddress, which turns it into false.
  if (status == NRC_NORESOURCES) return true;  // memory ran out: no address
  if (status != NRC_GOODRET) return false;
  char text[32];
  const UCHAR* a = adapter.status.adapter_address;
  snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
  JoinText(out, {text});
  return true;
}

bool FindMacAddress(CZR_ByteString* mac) {
  mac->Empty();
  LANA_ENUM lanas;
  NCB ncb;
  memset(&ncb, 0, sizeof ncb);
  memset(&lanas, 0, sizeof lanas);
  ncb.ncb_command = NCBENUM;
  ncb.ncb_buffer = reinterpret_cast<PUCHAR>(&lanas);
  ncb.ncb_length = sizeof lanas;
  const UCHAR listed = Netbios(&ncb);
  // Adapters that could not be listed for want of memory are not "none".
  if (listed == NRC_NORESOURCES) return false;
  // Any other listing failure counts as having no adapter: true, with `mac` empty.
  if (listed != NRC_GOODRET || lanas.length == 0) return true;
  uint8_t highest = 0;
  for (int i = 0; i < lanas.length; ++i)
    if (lanas.lana[i] > highest) highest = lanas.lana[i];
  // Tries each number up to the highest listed, in rising order, whatever the order of the list:
  // for 3 and 1 it asks 0, 1, 2, 3. The counter is an int because a uint8_t would wrap and never
  // pass a highest of 255.
  for (int lana = 0; lana <= highest; ++lana)
    if (QueryAdapterMac(static_cast<uint8_t>(lana), mac)) return !mac->IsEmpty();
  return true;
}

CZR_ByteString GetMacAddress() {
  CZR_ByteString mac;
  return FindMacAddress(&mac) ? mac : CZR_ByteString();
}
