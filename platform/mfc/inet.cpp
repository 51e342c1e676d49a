// MFC's internet classes over libcurl's multi interface, driven in short
// waits so that a cancelled thread and a silent peer are noticed quickly.
#include <afxinet.h>

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/kernel/lazy_library.h"
#include "platform/kernel/posix_error.h"
#include "zr_win/thread.h"

namespace {

// Limit on a reply body, 1048576 bytes; a longer one fails the request instead of being cut short.
constexpr size_t kMaxReply = 1 << 20;

// UTF-16 to UTF-8. A surrogate pair becomes one character and takes two units: D83D DE00 gives
// 0x10000 + 0xF400 + 0x200 = 0x1F600, written F0 9F 98 80. A surrogate without its partner becomes
// U+FFFD.
std::string Utf8(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    else if (c >= 0xD800 && c < 0xE000)
      c = 0xFFFD;
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      // U+00E9 comes out as C3 A9: the upper bits go in the lead byte, the lower six in the next.
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Only ASCII letters change, whatever the locale, which is enough to compare header names.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// The name of a header line, lower case ("" when it has no colon).
std::string HeaderName(const std::string& line) {
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return std::string();
  size_t end = colon;
  while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
  // Blanks before the colon are dropped, so "Accept : x" and "accept:x" have the same name.
  return Lower(line.substr(0, end));
}

// Read again for each request. The setting counts only if the whole text is a positive number:
// "5000" is taken, while "5s", "0" and "-1" give the default of 30 seconds.
long TimeoutMs() {
  const char* setting = std::getenv("ZR_INET_TIMEOUT_MS");
  if (setting && *setting) {
    char* end = nullptr;
    const long value = std::strtol(setting, &end, 10);
    if (end && !*end && value > 0) return value;
  }
  return 30000;
}

// Runs a call of the classes with memory that runs out thrown as
// WinINet reports it: a CInternetException with ERROR_NOT_ENOUGH_MEMORY.
template <typename Body>
auto OrOutOfMemory(Body&& body) -> decltype(body()) {
  try {
    // Only bad_alloc is translated; a CInternetException thrown by the body passes through
    // unchanged.
    return body();
  } catch (const std::bad_alloc&) {
    AfxThrowInternetException(0, ERROR_NOT_ENOUGH_MEMORY);
  }
}

// Called at the start of the request methods, so a cancelled thread leaves by an exception instead
// of beginning more work.
void CheckCancelled() {
  if (ZRPlatform_IsThreadCancelled()) AfxThrowInternetException(0, ERROR_INTERNET_OPERATION_CANCELLED);
}

// What the libcurl callbacks and the loop in Perform share for one request. The flags record why a
// callback stopped the transfer, which libcurl's own result code does not tell. The counts start
// at -1 so that the first real ones, even 0, register as a change.
struct Transfer {
  std::string* reply;
  bool too_long = false;
  bool out_of_memory = false;
  bool cancelled = false;
  std::chrono::steady_clock::time_point last_activity;
  curl_off_t last_dl = -1, last_ul = -1;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Checked before appending, so the reply never exceeds the limit. Returning fewer bytes than
  // were offered makes libcurl stop the transfer.
  if (t->reply->size() + n > kMaxReply) {
    t->too_long = true;
    return 0;
  }
  // Nothing is thrown through libcurl: the transfer stops instead.
  try {
    t->reply->append(data, n);
  } catch (const std::bad_alloc&) {
    t->out_of_memory = true;
    return 0;
  }
  t->last_activity = std::chrono::steady_clock::now();
  return n;
}

// The contents are ignored; arriving headers merely show that the peer is alive. Returning the
// full length tells libcurl to go on.
size_t OnHeader(char*, size_t size, size_t count, void* user) {
  static_cast<Transfer*>(user)->last_activity = std::chrono::steady_clock::now();
  return size * count;
}

int OnProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  // libcurl also calls this while nothing moves, so only a changed count restarts the silence
  // clock.
  if (dlnow != t->last_dl || ulnow != t->last_ul) {
    t->last_dl = dlnow;
    t->last_ul = ulnow;
    t->last_activity = std::chrono::steady_clock::now();
  }
  if (ZRPlatform_IsThreadCancelled()) {
    // The non-zero return aborts the transfer, and the flag lets Perform report a cancellation
    // rather than a broken connection.
    t->cancelled = true;
    return 1;
  }
  return 0;
}

// libcurl's calls, loaded with the library when the first session is
// opened: a program that never speaks HTTP does not load libcurl and the
// many libraries it needs.
#define ZR_CURL_FUNCTIONS(F)                                                                 \
  F(curl_global_init) F(curl_easy_init) F(curl_easy_setopt) F(curl_easy_getinfo)            \
  F(curl_easy_cleanup) F(curl_multi_init) F(curl_multi_add_handle) F(curl_multi_remove_handle) \
  F(curl_multi_perform) F(curl_multi_poll) F(curl_multi_info_read) F(curl_multi_cleanup)    \
  F(curl_slist_append) F(curl_slist_free_all) F(curl_easy_strerror)

// The list above is expanded here for the members and again in LoadCurl to look them up, so a new
// libcurl call is added in that one place.
struct CurlApi {
  ZR_CURL_FUNCTIONS(ZR_API_SLOT)
};

// A library that does not open, lacks a function or fails its global
// set-up is told once, in the loader's words, and the library is closed.
CurlApi* LoadCurl() {
  static CurlApi api;
  zrplatform::LazyLibrary library("libcurl.so.4", "internet requests fail");
  ZR_CURL_FUNCTIONS(ZR_API_RESOLVE)
  if (!library.Complete()) return nullptr;
  // Needs every function resolved, hence after the Complete check; curl_easy_strerror is used just
  // below to explain a failure.
  const CURLcode init = api.curl_global_init(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) {
    const char* why = api.curl_easy_strerror(init);
    library.Fail(std::string("curl_global_init failed: ") +
                 (why && *why ? why : "code " + std::to_string(int(init))));
    return nullptr;
  }
  // Reached only when both loading and set-up worked; it keeps the library open past this
  // function, since the pointers in api lead into it.
  library.Keep();
  return &api;
}

// Loads and initialises libcurl once; null when it cannot be loaded.
const CurlApi* Curl() {
  // The static is initialised once, even if several threads arrive together. A failure is
  // remembered as well: later calls get null without trying again.
  static CurlApi* api = LoadCurl();
  return api;
}

// The result is dropped on purpose of the flow: a session opens even without libcurl, and Perform
// reports the failure when a request is made.
void GlobalInit() { Curl(); }

// `detail`: libcurl's error text of the transfer.
DWORD ErrorOf(CURLcode code, CURL* curl, const char* detail) {
  // Reached only when none of Perform's own reasons for stopping applies. The easy handle must
  // still be alive, as the send and receive cases query it.
  switch (code) {
    case CURLE_OUT_OF_MEMORY: return ERROR_NOT_ENOUGH_MEMORY;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT: return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT: return ERROR_INTERNET_TIMEOUT;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR: return ERROR_INTERNET_INVALID_CA;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_USE_SSL_FAILED: return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_BAD_CONTENT_ENCODING: return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR: {
      // libcurl keeps the system's error number of connecting only; a
      // reset on an open connection shows in its text.
      long os_errno = 0;
      Curl()->curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_errno);
      // Either source is enough: the saved error number, or the system's wording for ECONNRESET
      // found inside libcurl's text.
      const bool reset = os_errno == ECONNRESET || std::strstr(detail, std::strerror(ECONNRESET));
      return reset ? ERROR_INTERNET_CONNECTION_RESET : ERROR_INTERNET_CONNECTION_ABORTED;
    }
    default: return ERROR_INTERNET_CONNECTION_ABORTED;
  }
}

}  // namespace

// ---- Exceptions ----------------------------------------------------------------------

BOOL CInternetException::GetErrorMessage(LPTSTR text, UINT max, PUINT help_context) const {
  if (help_context) *help_context = 0;
  const char16_t* message = nullptr;
  switch (m_dwError) {
    case ERROR_INTERNET_TIMEOUT: message = u"The operation timed out"; break;
    case ERROR_INTERNET_NAME_NOT_RESOLVED: message = u"The server name could not be resolved"; break;
    case ERROR_INTERNET_OPERATION_CANCELLED: message = u"The operation was cancelled"; break;
    case ERROR_INTERNET_INCORRECT_HANDLE_STATE:
      message = u"The request is not in a state for this operation"; break;
    case ERROR_INTERNET_CANNOT_CONNECT: message = u"A connection with the server could not be established"; break;
    case ERROR_INTERNET_CONNECTION_ABORTED: message = u"The connection with the server ended abnormally"; break;
    case ERROR_INTERNET_CONNECTION_RESET: message = u"The connection with the server was reset"; break;
    case ERROR_INTERNET_INVALID_CA: message = u"The server's certificate is not trusted"; break;
    case ERROR_HTTP_INVALID_SERVER_RESPONSE: message = u"The server returned an invalid response"; break;
    case ERROR_NOT_ENOUGH_MEMORY:
      message = u"Not enough memory resources are available to process this command"; break;
    case ERROR_INTERNET_SECURITY_CHANNEL_ERROR: message = u"The secure channel could not be set up"; break;
    default: break;
  }
  // Codes without a message return FALSE and leave the text untouched; the help context has been
  // zeroed by then.
  if (!message || !text || max == 0) return FALSE;
  UINT i = 0;
  // Cuts to fit and keeps room for the terminator: with max 4, "The operation timed out" becomes
  // "The".
  for (; message[i] && i + 1 < max; ++i) text[i] = message[i];
  text[i] = 0;
  return TRUE;
}

namespace {

// What is thrown when the exception itself cannot be had: made with the
// program, never changed, left in place by Delete.
struct OutOfMemory : CInternetException {
  OutOfMemory() : CInternetException(ERROR_NOT_ENOUGH_MEMORY) { m_bAutoDelete = FALSE; }
};
OutOfMemory g_out_of_memory;

}  // namespace

void AfxThrowInternetException(DWORD_PTR context, DWORD error) {
  // An error of 0 stands for the calling thread's last error.
  auto* e = new (std::nothrow) CInternetException(error ? error : GetLastError());
  // The shared static object is thrown as it is, without the context, because several threads may
  // throw it.
  if (!e) throw static_cast<CInternetException*>(&g_out_of_memory);
  e->m_dwContext = context;
  throw e;
}

// ---- Session and connection ------------------------------------------------------------

CInternetSession::CInternetSession(LPCTSTR agent, DWORD_PTR, DWORD, LPCTSTR, LPCTSTR, DWORD) {
  OrOutOfMemory([&] {
    GlobalInit();
    // The agent text becomes the User-Agent line in Perform; a null one is replaced by the
    // application's name.
    m_agent = agent ? agent : AfxGetAppName();
  });
}

CInternetSession::~CInternetSession() { Close(); }

CHttpConnection* CInternetSession::GetHttpConnection(LPCTSTR server, INTERNET_PORT port, LPCTSTR,
                                                     LPCTSTR) {
  // Without flags the connection is plain HTTP, unless OpenRequest is given INTERNET_FLAG_SECURE.
  return GetHttpConnection(server, DWORD(0), port);
}

CHttpConnection* CInternetSession::GetHttpConnection(LPCTSTR server, DWORD flags,
                                                     INTERNET_PORT port, LPCTSTR, LPCTSTR) {
  CheckCancelled();
  if (!server || !*server) AfxThrowInternetException(0, ERROR_INTERNET_NAME_NOT_RESOLVED);
  // Nothing goes over the network yet. The object just records server, port and flags, and Perform
  // connects for each request.
  return OrOutOfMemory([&] { return new CHttpConnection(this, server, port, flags); });
}

// The session is held as a plain pointer and asked for its agent in every Perform, so it must
// outlive the requests; likewise each CHttpFile needs its connection.
CHttpConnection::CHttpConnection(CInternetSession* session, LPCTSTR server, INTERNET_PORT port,
                                 DWORD flags)
    : m_pSession(session), m_server(server), m_port(port), m_flags(flags) {}

CHttpFile* CHttpConnection::OpenRequest(int verb, LPCTSTR object, LPCTSTR, DWORD_PTR, LPCTSTR*,
                                        LPCTSTR, DWORD flags) {
  CheckCancelled();
  static const char* const kVerbs[] = {"POST", "GET", "HEAD", "PUT"};
  // The verb is an index into the table, 0 for POST to 3 for PUT, so it is checked before use.
  if (verb < 0 || verb > 3) AfxThrowInternetException(0, ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  // The flags are combined, so INTERNET_FLAG_SECURE on either the connection or the request
  // selects https.
  return OrOutOfMemory([&] { return new CHttpFile(this, kVerbs[verb], object, flags | m_flags); });
}

// ---- Requests ---------------------------------------------------------------------------

CHttpFile::CHttpFile(CHttpConnection* connection, const char* verb, LPCTSTR object, DWORD flags)
    : m_pConnection(connection), m_verb(verb), m_object(object ? object : u"/"), m_flags(flags) {}

CHttpFile::~CHttpFile() { Close(); }

// Drops the reply and its read position. There is no connection to shut, as Perform releases its
// libcurl handles before it returns.
void CHttpFile::Close() {
  m_reply.clear();
  m_read = 0;
}

BOOL CHttpFile::AddRequestHeaders(LPCTSTR headers, DWORD flags, int count) {
  if (!headers) return FALSE;
  return ZrWin_OrOutOfMemory<BOOL>(FALSE, [&]() -> BOOL {
    // The lines go in together or not at all.
    std::vector<std::string> lines = m_headers;
    // A negative count means the text ends at its terminator.
    std::u16string text =
        count < 0 ? std::u16string(headers) : std::u16string(headers, (size_t)count);
    size_t start = 0;
    // For "A: 1\r\nB: 2" the first line ends at 4 and the next starts at 6; the last ends at 10,
    // the text's size, and start becomes 12, which stops the loop.
    while (start < text.size()) {
      size_t end = text.find(u"\r\n", start);
      if (end == std::string::npos) end = text.size();
      std::string line = Utf8(text.substr(start, end - start));
      start = end + 2;
      if (line.empty()) continue;
      const std::string name = HeaderName(line);
      // A line without a name rejects the whole call; only the copy has changed, so m_headers
      // stays as it was.
      if (name.empty()) return FALSE;
      bool replaced = false;
      // With the replace flag every line of that name is overwritten. With add-if-new the old line
      // stays, and replaced merely keeps the new one from being appended. With neither, the line
      // is added beside its namesakes.
      for (std::string& old : lines) {
        if (HeaderName(old) != name) continue;
        if (flags & HTTP_ADDREQ_FLAG_REPLACE) {
          old = line;
          replaced = true;
        } else if (flags & HTTP_ADDREQ_FLAG_ADD_IF_NEW) {
          replaced = true;
        }
      }
      if (!replaced) lines.push_back(line);
    }
    // The swap cannot fail, so the new set takes effect in one step.
    m_headers.swap(lines);
    return TRUE;
  });
}

BOOL CHttpFile::SendRequest(LPCTSTR headers, DWORD headers_length, LPVOID optional,
                            DWORD optional_length) {
  CheckCancelled();
  // A length of 0 means the headers end at their terminator, passed on as -1. The lines added here
  // stay with the request for later sends.
  if (headers && *headers &&
      !AddRequestHeaders(headers, HTTP_ADDREQ_FLAG_ADD, headers_length ? (int)headers_length : -1))
    AfxThrowInternetException(0, GetLastError());
  OrOutOfMemory([&] {
    Perform(optional ? std::string(static_cast<const char*>(optional), optional_length)
                     : std::string());
  });
  return TRUE;
}

BOOL CHttpFile::SendRequestEx(DWORD total_length, DWORD, DWORD_PTR) {
  CheckCancelled();
  // Sends nothing: it opens a phase in which Write collects the body in memory, and EndRequest
  // then performs the request.
  m_begun = true;
  m_declared = total_length;
  m_body.clear();
  return TRUE;
}

void CHttpFile::Write(const void* buffer, UINT count) {
  CheckCancelled();
  if (!m_begun) AfxThrowInternetException(0, ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  if (count) OrOutOfMemory([&] { m_body.append(static_cast<const char*>(buffer), count); });
}

BOOL CHttpFile::EndRequest(DWORD, void*, DWORD_PTR) {
  CheckCancelled();
  // The body must be exactly as long as announced: 8 bytes written of 10 declared throws. m_begun
  // stays set in that case, so the remaining bytes can still be written and EndRequest called
  // again.
  if (!m_begun || m_body.size() != m_declared)
    AfxThrowInternetException(0, ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  m_begun = false;
  std::string body;
  // The body is moved out first, so m_body is empty even if Perform throws; another attempt starts
  // again at SendRequestEx.
  body.swap(m_body);
  OrOutOfMemory([&] { Perform(body); });
  return TRUE;
}

BOOL CHttpFile::QueryInfoStatusCode(DWORD& status) const {
  // Set only when Perform has run to its end. A status such as 404 counts as done, since the
  // exchange itself succeeded.
  if (!m_done) return FALSE;
  status = m_status;
  return TRUE;
}

UINT CHttpFile::Read(void* buffer, UINT count) {
  CheckCancelled();
  // m_read never passes the reply's size, so the subtraction cannot wrap. Reading a 10-byte reply
  // 8 at a time returns 8, 2, then 0.
  const size_t n = std::min<size_t>(count, m_reply.size() - m_read);
  if (n) memcpy(buffer, m_reply.data() + m_read, n);
  m_read += n;
  return (UINT)n;
}

BOOL InternetQueryDataAvailable(HINTERNET file, LPDWORD available, DWORD, DWORD_PTR) {
  if (!file || !available) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Unlike the class methods, this reports cancellation through the return value and last error
  // instead of throwing.
  if (ZRPlatform_IsThreadCancelled()) {
    SetLastError(ERROR_INTERNET_OPERATION_CANCELLED);
    return FALSE;
  }
  *available = static_cast<const CHttpFile*>(file)->Available();
  return TRUE;
}

void CHttpFile::Perform(const std::string& body) {
  // The previous result is cleared first, so a failed request leaves neither an old status nor an
  // old reply behind.
  m_done = false;
  m_status = 0;
  m_reply.clear();
  m_read = 0;
  const bool secure = (m_flags & INTERNET_FLAG_SECURE) != 0;
  const INTERNET_PORT default_port = secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
  const INTERNET_PORT port =
      m_pConnection->m_port == INTERNET_INVALID_PORT_NUMBER ? default_port : m_pConnection->m_port;
  const std::string host = Utf8(m_pConnection->m_server);
  std::string host_line = "Host: " + host;
  // The port is named in the Host line only when it differs from the scheme's default, 8080 for
  // instance; the URL always carries it.
  if (port != default_port) host_line += ":" + std::to_string(port);
  const std::string url = std::string(secure ? "https://" : "http://") + host + ":" +
                          std::to_string(port) + Utf8(m_object);

  // The automatic headers, then the program's (a line of the same name
  // replaces an automatic one); libcurl's own defaults are switched off.
  std::vector<std::string> lines = {host_line,
                                    "User-Agent: " + Utf8(m_pConnection->m_pSession->GetAgent())};
  for (const std::string& added : m_headers) {
    bool replaced = false;
    for (std::string& line : lines) {
      if (HeaderName(line) == HeaderName(added)) {
        line = added;
        replaced = true;
      }
    }
    if (!replaced) lines.push_back(added);
  }
  // To libcurl a line with a name and nothing after the colon means leaving that header out, so
  // "accept" is added as "Accept:" unless the program supplied its own.
  for (const char* name : {"accept", "expect", "content-type", "transfer-encoding"}) {
    bool present = false;
    for (const std::string& line : lines) present = present || HeaderName(line) == name;
    if (!present) {
      std::string off = name;
      off[0] = char(off[0] - 'a' + 'A');
      lines.push_back(off + ":");
    }
  }
  const CurlApi* api = Curl();
  if (!api) AfxThrowInternetException(0, ERROR_INTERNET_CONNECTION_ABORTED);
  // Every line or no request: one left out would change what is sent.
  curl_slist* header_list = nullptr;
  for (const std::string& line : lines) {
    // A failed append returns null and leaves the old list intact, so the result goes into a
    // second variable and the old list can still be freed.
    curl_slist* longer = api->curl_slist_append(header_list, line.c_str());
    if (!longer) {
      api->curl_slist_free_all(header_list);
      AfxThrowInternetException(0, ERROR_NOT_ENOUGH_MEMORY);
    }
    header_list = longer;
  }

  CURL* curl = api->curl_easy_init();
  CURLM* multi = api->curl_multi_init();
  // Either handle may be missing, so each is released only if it was made.
  if (!curl || !multi) {
    if (curl) api->curl_easy_cleanup(curl);
    if (multi) api->curl_multi_cleanup(multi);
    api->curl_slist_free_all(header_list);
    AfxThrowInternetException(0, ERROR_INTERNET_CONNECTION_ABORTED);
  }
  // The callbacks receive this object's address, so it has to live until the easy handle is
  // cleaned up.
  Transfer t;
  t.reply = &m_reply;
  t.last_activity = std::chrono::steady_clock::now();
  const long timeout = TimeoutMs();
  // Every option or no request: an option libcurl could not copy is one
  // the request would go without.
  bool set_up = true;
  auto set = [&](CURLoption option, auto value) {
    // Only running out of memory counts; other refusals of an option do not stop the request.
    if (api->curl_easy_setopt(curl, option, value) == CURLE_OUT_OF_MEMORY) set_up = false;
  };
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_HTTP_VERSION, (long)CURL_HTTP_VERSION_1_1);
  set(CURLOPT_HTTPHEADER, header_list);
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_CONNECTTIMEOUT_MS, timeout);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  // The size is given separately, so a body may hold zero bytes. libcurl does not copy the data,
  // so body must stay unchanged until the transfer is over.
  if (m_verb == "POST") {
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)body.size());
    set(CURLOPT_POSTFIELDS, body.data());
  } else if (m_verb == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else if (m_verb != "GET") {
    set(CURLOPT_CUSTOMREQUEST, m_verb.c_str());
  }
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  // Names a file of certificate authorities to verify against; an unset or empty variable leaves
  // libcurl's default.
  if (const char* ca = std::getenv("ZR_INET_CA_FILE"))
    if (*ca) set(CURLOPT_CAINFO, ca);
  set(CURLOPT_WRITEFUNCTION, OnBody);
  set(CURLOPT_WRITEDATA, &t);
  set(CURLOPT_HEADERFUNCTION, OnHeader);
  set(CURLOPT_HEADERDATA, &t);
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, OnProgress);
  set(CURLOPT_XFERINFODATA, &t);
  // Starts out empty because libcurl may fail without writing a text, and ErrorOf searches it
  // regardless.
  char detail[CURL_ERROR_SIZE] = {};
  set(CURLOPT_ERRORBUFFER, detail);
  if (!set_up || api->curl_multi_add_handle(multi, curl) != CURLM_OK) {
    api->curl_easy_cleanup(curl);
    api->curl_multi_cleanup(multi);
    api->curl_slist_free_all(header_list);
    AfxThrowInternetException(0, ERROR_NOT_ENOUGH_MEMORY);
  }

  CURLcode result = CURLE_OK;
  bool timed_out = false;
  for (;;) {
    int running = 0;
    api->curl_multi_perform(multi, &running);
    // No running transfer means it ended, well or badly; the outcome has to be taken from the
    // message queue before the handle is removed.
    if (!running) {
      int left = 0;
      while (CURLMsg* msg = api->curl_multi_info_read(multi, &left))
        if (msg->msg == CURLMSG_DONE) result = msg->data.result;
      break;
    }
    // Checked here as well as in OnProgress, so cancellation does not depend on libcurl calling
    // back.
    if (ZRPlatform_IsThreadCancelled()) {
      t.cancelled = true;
      break;
    }
    // Connecting and each wait on the peer are bounded by the time-out.
    curl_off_t dl = 0, ul = 0;
    api->curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &dl);
    api->curl_easy_getinfo(curl, CURLINFO_SIZE_UPLOAD_T, &ul);
    const auto now = std::chrono::steady_clock::now();
    if (dl != t.last_dl || ul != t.last_ul) {
      t.last_dl = dl;
      t.last_ul = ul;
      t.last_activity = now;
    }
    // The limit is on silence, not on the whole request: with 30000, a peer sending something
    // every 20 seconds can go on, while one quiet for longer is given up.
    if (std::chrono::duration_cast<std::chrono::milliseconds>(now - t.last_activity).count() >
            timeout) {
      timed_out = true;
      break;
    }
    // Wakes early for socket activity and after 50 ms at the latest, which bounds how late
    // cancellation and the time-out are noticed.
    api->curl_multi_poll(multi, nullptr, 0, 50, nullptr);
  }
  long status = 0;
  api->curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  DWORD error = 0;
  // The request's own reasons come first: a transfer stopped by a callback also carries a libcurl
  // error, which ErrorOf would turn into an aborted connection.
  if (t.cancelled) error = ERROR_INTERNET_OPERATION_CANCELLED;
  else if (timed_out) error = ERROR_INTERNET_TIMEOUT;
  else if (t.out_of_memory) error = ERROR_NOT_ENOUGH_MEMORY;
  else if (t.too_long) error = ERROR_HTTP_INVALID_SERVER_RESPONSE;
  else if (result != CURLE_OK) error = ErrorOf(result, curl, detail);
  // The easy handle leaves the multi handle before either is cleaned up, and the header list goes
  // last because the easy handle refers to it. All this precedes the throw, as nothing else would
  // release them.
  api->curl_multi_remove_handle(multi, curl);
  api->curl_easy_cleanup(curl);
  api->curl_multi_cleanup(multi);
  api->curl_slist_free_all(header_list);
  if (error) {
    // A partial reply is discarded, and m_done is still false, so QueryInfoStatusCode returns
    // FALSE.
    m_reply.clear();
    AfxThrowInternetException(0, error);
  }
  m_status = (DWORD)status;
  m_done = true;
}
