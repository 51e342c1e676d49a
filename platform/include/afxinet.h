// MFC's internet classes (WinINet's HTTP) over libcurl: a session, a
// connection to one server and HTTP requests, with CInternetException for
// every failure.
//
// The wire is HTTP/1.1. A request carries "Host: HOST[:PORT]" (the port
// only when it is not the scheme's default), "User-Agent: " and the
// session's agent (the application's name without one), the headers the
// program added and, for a POST, "Content-Length"; nothing else (no
// "Accept", no "Expect", no chunking). A header line the program adds
// replaces the automatic header of its name. No redirect is followed;
// proxies come from the environment, as libcurl reads them.
//
// ZR_INET_TIMEOUT_MS (default 30000) bounds connecting and each wait on
// the peer. With INTERNET_FLAG_SECURE the peer's certificate and host name
// are verified against the system's CA store, or the file ZR_INET_CA_FILE
// names; nothing turns this off. The reply body is held in memory, at most
// 1 MiB (a longer one is ERROR_HTTP_INVALID_SERVER_RESPONSE). Memory that
// runs out is a CInternetException with ERROR_NOT_ENOUGH_MEMORY, one made
// ahead (which Delete leaves) when even that cannot be had. A thread
// cancelled by TerminateThread fails every call with
// ERROR_INTERNET_OPERATION_CANCELLED; a transfer under way stops within
// 100 ms.
#pragma once

#include <afxwin.h>

#include <memory>
#include <string>
#include <vector>

typedef void* HINTERNET;
typedef UINT* PUINT;
typedef WORD INTERNET_PORT;

#define INTERNET_INVALID_PORT_NUMBER 0
#define INTERNET_DEFAULT_HTTP_PORT 80
#define INTERNET_DEFAULT_HTTPS_PORT 443
#define INTERNET_OPEN_TYPE_PRECONFIG 0
#define INTERNET_OPEN_TYPE_DIRECT 1

#define INTERNET_FLAG_RELOAD 0x80000000
#define INTERNET_FLAG_EXISTING_CONNECT 0x20000000
#define INTERNET_FLAG_SECURE 0x00800000
#define INTERNET_FLAG_NO_AUTO_REDIRECT 0x00200000
#define INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS 0x00004000
#define INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTP 0x00008000

#define HTTP_ADDREQ_FLAG_ADD_IF_NEW 0x10000000
#define HTTP_ADDREQ_FLAG_ADD 0x20000000
#define HTTP_ADDREQ_FLAG_REPLACE 0x80000000
#define HSR_ASYNC 0x00000001
#define HSR_SYNC 0x00000004
#define HSR_INITIATE 0x00000008

#define HTTP_STATUS_OK 200

#define ERROR_INTERNET_TIMEOUT 12002
#define ERROR_INTERNET_NAME_NOT_RESOLVED 12007
#define ERROR_INTERNET_OPERATION_CANCELLED 12017
#define ERROR_INTERNET_INCORRECT_HANDLE_STATE 12019
#define ERROR_INTERNET_CANNOT_CONNECT 12029
#define ERROR_INTERNET_CONNECTION_ABORTED 12030
#define ERROR_INTERNET_CONNECTION_RESET 12031
#define ERROR_INTERNET_INVALID_CA 12045
#define ERROR_HTTP_INVALID_SERVER_RESPONSE 12152
#define ERROR_INTERNET_SECURITY_CHANNEL_ERROR 12157

class CInternetException : public CException {
 public:
  explicit CInternetException(DWORD error) : m_dwError(error) {}
  // The error's text (at most max - 1 units and a terminator); FALSE for
  // an error without one.
  BOOL GetErrorMessage(LPTSTR text, UINT max, PUINT help_context = nullptr) const;
  DWORD m_dwError;
  DWORD_PTR m_dwContext = 0;
};
// Throws a new CInternetException (the thread's last error when 0).
[[noreturn]] void AfxThrowInternetException(DWORD_PTR context, DWORD error = 0);

class CHttpConnection;
class CHttpFile;

class CInternetSession {
 public:
  explicit CInternetSession(LPCTSTR agent = nullptr, DWORD_PTR context = 1,
                            DWORD access_type = INTERNET_OPEN_TYPE_PRECONFIG,
                            LPCTSTR proxy = nullptr, LPCTSTR proxy_bypass = nullptr,
                            DWORD flags = 0);
  virtual ~CInternetSession();
  CInternetSession(const CInternetSession&) = delete;
  CInternetSession& operator=(const CInternetSession&) = delete;
  // The caller deletes the connection (before the session).
  CHttpConnection* GetHttpConnection(LPCTSTR server, INTERNET_PORT port = INTERNET_INVALID_PORT_NUMBER,
                                     LPCTSTR user = nullptr, LPCTSTR password = nullptr);
  CHttpConnection* GetHttpConnection(LPCTSTR server, DWORD flags,
                                     INTERNET_PORT port = INTERNET_INVALID_PORT_NUMBER,
                                     LPCTSTR user = nullptr, LPCTSTR password = nullptr);
  virtual void Close() {}
  const std::u16string& GetAgent() const { return m_agent; }

 private:
  std::u16string m_agent;
};

class CHttpConnection {
 public:
  enum { HTTP_VERB_MIN = 0, HTTP_VERB_POST = 0, HTTP_VERB_GET = 1, HTTP_VERB_HEAD = 2,
         HTTP_VERB_PUT = 3 };
  CHttpConnection(CInternetSession* session, LPCTSTR server, INTERNET_PORT port, DWORD flags);
  virtual ~CHttpConnection() = default;
  // The caller deletes the request (before the connection).
  CHttpFile* OpenRequest(int verb, LPCTSTR object, LPCTSTR referer = nullptr, DWORD_PTR context = 1,
                         LPCTSTR* accept_types = nullptr, LPCTSTR version = nullptr,
                         DWORD flags = INTERNET_FLAG_EXISTING_CONNECT);
  virtual void Close() {}

 private:
  friend class CHttpFile;
  CInternetSession* m_pSession;
  std::u16string m_server;
  INTERNET_PORT m_port;
  DWORD m_flags;
};

class CHttpFile {
 public:
  CHttpFile(CHttpConnection* connection, const char* verb, LPCTSTR object, DWORD flags);
  virtual ~CHttpFile();
  CHttpFile(const CHttpFile&) = delete;
  CHttpFile& operator=(const CHttpFile&) = delete;
  // Header lines separated by CR LF (count: units, -1 up to the zero); all
  // of them or none: FALSE (ERROR_NOT_ENOUGH_MEMORY) when memory runs out.
  BOOL AddRequestHeaders(LPCTSTR headers, DWORD flags = HTTP_ADDREQ_FLAG_ADD_IF_NEW,
                         int count = -1);
  // Sends the request with the given headers and body; throws a
  // CInternetException when the exchange fails.
  BOOL SendRequest(LPCTSTR headers = nullptr, DWORD headers_length = 0, LPVOID optional = nullptr,
                   DWORD optional_length = 0);
  // Begins a request whose body (total_length bytes) follows through Write;
  // EndRequest sends it (and fails when the bytes written differ).
  BOOL SendRequestEx(DWORD total_length, DWORD flags = HSR_INITIATE, DWORD_PTR context = 1);
  void Write(const void* buffer, UINT count);
  BOOL EndRequest(DWORD flags = 0, void* buffers_out = nullptr, DWORD_PTR context = 1);
  BOOL QueryInfoStatusCode(DWORD& status) const;
  UINT Read(void* buffer, UINT count);
  virtual void Close();
  operator HINTERNET() const { return (HINTERNET)this; }

  // The bytes of the reply body not read yet.
  DWORD Available() const { return (DWORD)(m_reply.size() - m_read); }

 private:
  void Perform(const std::string& body);
  CHttpConnection* m_pConnection;
  std::string m_verb;
  std::u16string m_object;
  DWORD m_flags;
  std::vector<std::string> m_headers;  // added lines, UTF-8
  bool m_begun = false;
  DWORD m_declared = 0;
  std::string m_body;
  bool m_done = false;
  DWORD m_status = 0;
  std::string m_reply;
  size_t m_read = 0;
};

extern "C" BOOL InternetQueryDataAvailable(HINTERNET file, LPDWORD available, DWORD flags,
                                           DWORD_PTR context);
