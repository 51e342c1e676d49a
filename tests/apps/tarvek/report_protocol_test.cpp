// The protocol's pieces: the service address, the first reply split into
// id and key, the multipart form (enciphered fields deciphered with
// python3-cryptography), the reply messages and the MAC address.
#include "apps/tarvek/report_protocol.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "apps/tarvek/tarvek_lang.h"
#include "zr_temp_dir.h"

namespace {

// Converting through c_str() cuts the text at its first zero character, which is enough for the
// host names and messages compared here.
std::string Std(const CZR_WideString& s) { return s.ToUTF8().c_str(); }
// Takes the explicit length, so a zero byte inside the string stays in the result and shows up in
// a comparison.
std::string Bytes(const CZR_ByteString& s) { return std::string(s.c_str(), s.GetLength()); }
CZR_ByteString Bs(const std::string& s) {
  return CZR_ByteString(s.data(), static_cast<int32_t>(s.size()));
}

// 27 hyphens and 16 further characters, 43 in all. Where it separates parts in the body, two more
// hyphens stand before it.
const std::string kBoundary = "---------------------------D514116929C24f35";

// Deciphers upper-case hex made under `key` with AES-128-CBC, zero IV and
// the key's first 16 bytes (zero-padded), cutting the zero padding.
std::string Decipher(const std::string& key, const std::string& hex) {
  // Key and hex reach the script through files, so only the paths have to be quoted for the shell
  // and the key may hold any byte.
  zr_test::TempDir dir;
  zr_test::Spit(dir.Sub("key"), key);
  zr_test::Spit(dir.Sub("hex"), hex);
  const std::string cmd =
      "/usr/bin/python3 -c \"import sys\n"
      "from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes\n"
      "k=open(sys.argv[1],'rb').read().split(b'\\0')[0][:16].ljust(16,b'\\0')\n"
      "d=Cipher(algorithms.AES(k),modes.CBC(bytes(16))).decryptor()\n"
      "p=d.update(bytes.fromhex(open(sys.argv[2]).read()))+d.finalize()\n"
      "open(sys.argv[3],'wb').write(p.rstrip(b'\\0'))\" '" +
      dir.Sub("key") + "' '" + dir.Sub("hex") + "' '" + dir.Sub("out") + "'";
  // The failure text equals none of the expected values, so a missing interpreter or module shows
  // up as a failed comparison that names its cause.
  if (std::system(cmd.c_str()) != 0) return "<python failed>";
  return zr_test::Slurp(dir.Sub("out"));
}

TEST(ReportProtocol, ServiceAddresses) {
  // The scheme is matched without regard to case, while the host keeps its spelling. A lone "/"
  // may follow the address, but a longer path is refused. Ports run from 1 to 65535, and
  // default_port depends on the scheme: 443 is the default under https but not under http. An IPv6
  // host keeps its brackets.
  const struct {
    const char16_t* url;
    bool ok;
    const char* host;
    int port;
    bool secure;
    bool default_port;
  } cases[] = {
      {u"http://127.0.0.1", true, "127.0.0.1", 80, false, true},
      {u"http://127.0.0.1/", true, "127.0.0.1", 80, false, true},
      {u"HTTP://Example.org:8080", true, "Example.org", 8080, false, false},
      {u"https://crash.example.org", true, "crash.example.org", 443, true, true},
      {u"https://crash.example.org:443/", true, "crash.example.org", 443, true, true},
      {u"http://host:443", true, "host", 443, false, false},
      {u"http://[::1]:9000", true, "[::1]", 9000, false, false},
      {u"http://[::1]", true, "[::1]", 80, false, true},
      {u"ftp://host", false, "", 0, false, false},
      {u"http://", false, "", 0, false, false},
      {u"http://host:", false, "", 0, false, false},
      {u"http://host:0", false, "", 0, false, false},
      {u"http://host:65536", false, "", 0, false, false},
      {u"http://host/path", false, "", 0, false, false},
      {u"http://user@host", false, "", 0, false, false},
      {u"http://ho st", false, "", 0, false, false},
      {u"http://[::1", false, "", 0, false, false},
      {u"http://[zz]", false, "", 0, false, false},
      {u"host", false, "", 0, false, false},
      {u"", false, "", 0, false, false},
  };
  for (const auto& c : cases) {
    ServiceAddress a;
    ASSERT_EQ(ParseServiceUrl(c.url, &a), c.ok) << Std(c.url);
    // For a refused address only the return value is checked; the empty host and zero port in its
    // row are fillers.
    if (!c.ok) continue;
    EXPECT_EQ(Std(a.host), c.host);
    EXPECT_EQ(a.port, c.port);
    EXPECT_EQ(a.secure, c.secure);
    EXPECT_EQ(a.default_port, c.default_port);
  }
}

TEST(ReportProtocol, ServiceAddressFromTheRegistry) {
  zr_test::TempDir dir;
  ZRPlatform_SetRegistryPath(dir.Sub("registry.reg").c_str());
  ServiceAddress a;
  ASSERT_TRUE(ReadServiceAddress(&a));
  EXPECT_EQ(Std(a.host), "127.0.0.1");
  EXPECT_EQ(a.port, 80);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kServiceKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr), ERROR_SUCCESS);
  const char16_t url[] = u"https://reports.example:8443";
  // The size of a REG_SZ value is in bytes and includes the terminator, which sizeof on the array
  // gives.
  ASSERT_EQ(RegSetValueExW(key, kServiceValue, 0, REG_SZ, (const BYTE*)url, sizeof url),
            ERROR_SUCCESS);
  ASSERT_TRUE(ReadServiceAddress(&a));
  EXPECT_EQ(Std(a.host), "reports.example");
  EXPECT_EQ(a.port, 8443);
  EXPECT_TRUE(a.secure);
  const char16_t bad[] = u"mailto:x";
  ASSERT_EQ(RegSetValueExW(key, kServiceValue, 0, REG_SZ, (const BYTE*)bad, sizeof bad),
            ERROR_SUCCESS);
  // A stored value that does not parse makes the read fail. It does not fall back to the built-in
  // address, which is used when the value is absent.
  EXPECT_FALSE(ReadServiceAddress(&a));
  const DWORD number = 80;
  ASSERT_EQ(RegSetValueExW(key, kServiceValue, 0, REG_DWORD, (const BYTE*)&number, 4),
            ERROR_SUCCESS);
  // A value of another type than the string written before is refused too, even though 80 would be
  // a valid port.
  EXPECT_FALSE(ReadServiceAddress(&a));
  RegCloseKey(key);
  ZRPlatform_SetRegistryPath(nullptr);
}

TEST(ReportProtocol, SplitsTheFirstReply) {
  // The reply is cut at its first line feed. The id is all that stands before it, a carriage
  // return included, so "ID42\r\n" gives "ID42\r". The key is the rest with every CR and LF taken
  // out, so "KEY\rTE\nXT" becomes "KEYTEXT". Without a line feed the id is empty and the whole
  // reply is the key.
  const struct {
    std::string reply, id, key;
  } cases[] = {
      {"ID42\r\nKEYTEXT\r\n", "ID42\r", "KEYTEXT"},
      {"ID42\nKEY\rTE\nXT", "ID42", "KEYTEXT"},
      {"NOLINEFEED\r", "", "NOLINEFEED"},
      {"\nkey", "", "key"},
      {"id\n", "id", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    CZR_ByteString id, key;
    SplitSessionReply(Bs(c.reply), &id, &key);
    EXPECT_EQ(Bytes(id), c.id);
    EXPECT_EQ(Bytes(key), c.key);
  }
}

TEST(ReportProtocol, FormPiecesAreLaidOutByteForByte) {
  const CZR_ByteString boundary = BuildMultipartBoundary();
  EXPECT_EQ(Bytes(boundary), kBoundary);
  EXPECT_EQ(boundary.GetLength(), 43);
  // A part begins with its own line break and ends right after the value, so parts can be joined
  // without anything between them. The carriage return inside the value passes through unchanged,
  // as an id from the first reply may end in one.
  EXPECT_EQ(Bytes(BuildFormPart(boundary, "id", "A\rB")),
            "\r\n--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"id\"\r\n\r\nA\rB");
  EXPECT_EQ(Bytes(BuildMultipartTrailer(boundary)), "\r\n--" + kBoundary + "----\r\n\r\n\r\n");
  EXPECT_EQ(Bytes(BuildFilePartHeader(u"/home/u/.local/share/Viewer/CrashReport.zip", boundary)),
            "\r\n--" + kBoundary +
                "\r\nContent-Disposition: form-data; name=\"upload_file\"; "
                "filename=\"CrashReport.zip\"\r\nContent-Type: application/zip\r\n"
                "Content-Transfer-Encoding: binary\r\n\r\n");
  // The folder is cut off at a backslash as well as at a slash, and the name is sent in UTF-8.
  EXPECT_NE(Bytes(BuildFilePartHeader(u"C:\\x\\R\u00e9port.zip", boundary))
                .find("filename=\"R\xC3\xA9port.zip\""),
            std::string::npos);
  EXPECT_EQ(Bytes(BuildRequestHeaders(boundary, u"crash.example.org")),
            "Accept:*/*\r\nContent-Type: multipart/form-data; boundary=" + kBoundary +
                "\r\nHost: crash.example.org\r\nConnection: Keep-Alive\r\n");
}

TEST(ReportProtocol, FormFieldsCarryTheOptionsEnciphered) {
  TarvekOptionsRecord o;
  o.comment = u"Stürzte beim Öffnen ab";
  o.email = u"";
  o.product = u"0123456789abcdef";  // 16 bytes: one whole block
  o.os = u"Linux";
  const CZR_ByteString key = "KEY0123456789ABCDEFGH";  // only 16 bytes count
  const std::string fields = Bytes(BuildFormFieldsFrom(key, "ID\r", "02-00-5E-10-00-01", o));
  // Walk the parts: names in order, values deciphered.
  const std::string head = "\r\n\r\n--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"";
  // The fields open with one line break more than a separator has, so the start is checked on its
  // own.
  ASSERT_EQ(fields.compare(0, head.size(), head), 0);
  std::vector<std::pair<std::string, std::string>> parts;
  // Skips that extra line break, so the first part can be matched with the same separator as the
  // others.
  size_t at = 2;
  const std::string sep = "\r\n--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"";
  // On each pass the position stands at the start of a separator. The value runs to the next
  // separator or, for the last part, to the end, since the fields carry no closing trailer.
  while (at < fields.size()) {
    ASSERT_EQ(fields.compare(at, sep.size(), sep), 0) << at;
    at += sep.size();
    const size_t quote = fields.find("\"\r\n\r\n", at);
    ASSERT_NE(quote, std::string::npos);
    const std::string name = fields.substr(at, quote - at);
    // Five characters: the closing quote and two line breaks.
    at = quote + 5;
    size_t next = fields.find(sep, at);
    if (next == std::string::npos) next = fields.size();
    parts.emplace_back(name, fields.substr(at, next - at));
    at = next;
  }
  // The id, the MAC address and the three options that hold text. The empty email and the options
  // left unset make no part.
  ASSERT_EQ(parts.size(), 5u);
  EXPECT_EQ(parts[0].first, "id");
  EXPECT_EQ(parts[0].second, "ID\r");
  const char* names[] = {"mac", "comment", "product", "os"};
  // The literal is split after \x96 because a hex escape takes in every hex digit that follows,
  // and the "ff" of "ffnen" would be read as part of it.
  const std::string values[] = {"02-00-5E-10-00-01", "St\xC3\xBCrzte beim \xC3\x96" "ffnen ab",
                                "0123456789abcdef", "Linux"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(parts[i + 1].first, names[i]);
    const std::string& hex = parts[i + 1].second;
    // A cipher block is 16 bytes, or 32 hex digits. "Linux" fills one block, while the comment's
    // 24 UTF-8 bytes take two, or 64 digits.
    EXPECT_EQ(hex.size() % 32, 0u);
    EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(Decipher(Bytes(key), hex), values[i]) << names[i];
  }
  // Zero padding adds nothing to a full block, whereas PKCS#7 padding would add a second one and
  // give 64 digits.
  EXPECT_EQ(parts[3].second.size(), 32u);  // 16 bytes stay one block
  // Without a MAC address and options only the id is sent.
  EXPECT_EQ(Bytes(BuildFormFieldsFrom(key, "", "", TarvekOptionsRecord())),
            "\r\n\r\n--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"id\"\r\n\r\n");
  // Key and text end at their first zero byte.
  EXPECT_EQ(Bytes(EncryptFieldHex(CZR_ByteString("AB\0CD", 5), CZR_ByteString("x\0y", 3))),
            Bytes(EncryptFieldHex("AB", "x")));
  // An empty value gives an empty string and not a part with an empty body.
  EXPECT_TRUE(BuildEncryptedFormPart(key, BuildMultipartBoundary(), "email", u"").IsEmpty());
}

TEST(ReportProtocol, ReplyMessages) {
  Lang_UseSettings(&kTarvekLangSettings);
  Lang_FreePack();
  // The status is looked at before the body: "OK" under 500 still reports the error code. Under
  // 200 the body must match exactly, so "ok" and "OK\r\n" both count as failures. ERR007 has no
  // text of its own and is reported by its code.
  const struct {
    uint32_t status;
    const char16_t* body;
    const char* message;
  } cases[] = {
      {200, u"OK", "Report sent successfully. Thanks for your support."},
      {200, u"ERR001", "Invalid email address. "},
      {200, u"ERR002", "Invalid SessionID."},
      {200, u"ERR003", "Mac address is empty."},
      {200, u"ERR004", "Attachment size is zero. "},
      {200, u"ERR005", "Attachment format does not match."},
      {200, u"ERR006", "Unable to send attachments larger than 8M."},
      {200, u"ERR007", "The error code is ERR007"},
      {200, u"ok", "Failed to send Report."},
      {200, u"OK\r\n", "Failed to send Report."},
      {200, u"", "Failed to send Report."},
      {200, u"1234567", "Failed to send Report."},
      {500, u"OK", "Failed to send report. The error code is 500."},
      {302, u"", "Failed to send report. The error code is 302."},
  };
  for (const auto& c : cases) EXPECT_EQ(Std(UploadReplyMessage(c.status, c.body)), c.message);
  Lang_UseSettings(nullptr);
}

TEST(ReportProtocol, OnlyTheFirstNumberFieldIsFilled) {
  // The field is found as plain text and not by printf rules. In "%%d" the match starts at the
  // second percent sign, which leaves "%500", and "%s" or "%n" stay as they are.
  const struct {
    const char16_t* text;
    const char* result;
  } cases[] = {
      {u"code %d.", "code 500."},
      {u"%s %d %d %n", "%s 500 %d %n"},
      {u"no field", "no field"},
      {u"%%d", "%500"},
      {u"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Std(ReplaceFirstNumberField(c.text, 500)), c.result);
}

TEST(ReportProtocol, MacAddressOfTheFirstAdapterThatAnswers) {
  // Adapters are separated by commas, and "-" stands for one that gives no answer, so the search
  // goes on to the next. The address comes out in upper case: "5e" becomes "5E". If no adapter
  // answers, the result is empty.
  const struct {
    const char* setting;
    const char* mac;
  } cases[] = {
      {"-,02-00-5e-10-00-01", "02-00-5E-10-00-01"},
      {"0A-0B-0C-0D-0E-0F,02-00-5E-10-00-01", "0A-0B-0C-0D-0E-0F"},
      {"-", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    setenv("ZR_NETBIOS_ADAPTERS", c.setting, 1);
    EXPECT_EQ(Bytes(GetMacAddress()), c.mac) << c.setting;
  }
  // The environment belongs to the whole process, so the setting is removed before other tests
  // run.
  unsetenv("ZR_NETBIOS_ADAPTERS");
}

}  // namespace
