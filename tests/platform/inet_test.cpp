// The internet classes on a thread that TerminateThread cancels: a request
// waiting on a silent peer gives up with ERROR_INTERNET_OPERATION_CANCELLED
// (with a text), and so does every later call of that thread.
#include <afxinet.h>
#include <windows.h>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// A peer on 127.0.0.1 that reads one request and never answers; it stops
// when the client goes away.
class SilentPeer {
 public:
  SilentPeer() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, (sockaddr*)&a, sizeof a);
    listen(listener_, 4);
    socklen_t n = sizeof a;
    getsockname(listener_, (sockaddr*)&a, &n);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~SilentPeer() {
    thread_.join();
    close(listener_);
  }
  int port() const { return port_; }
  bool WaitForRequest() {
    for (int i = 0; i < 1000 && !read_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return read_;
  }

 private:
  void Serve() {
    const int s = accept(listener_, nullptr, nullptr);
    if (s < 0) return;
    timeval limit{20, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string data;
    char buffer[4096];
    for (;;) {
      const ssize_t got = recv(s, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      data.append(buffer, (size_t)got);
      if (data.find("\r\n\r\n") != std::string::npos) read_ = true;
    }
    close(s);
  }
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> read_{false};
  std::thread thread_;
};

struct Outcome {
  int port = 0;
  std::atomic<DWORD> waiting_error{0};
  std::atomic<bool> waiting_text{false};
  std::atomic<DWORD> later_error{0};
};

// The error of one POST on `connection` (0 when it succeeds).
DWORD ErrorOf(CHttpConnection* connection, bool* has_text) {
  CHttpFile* file = nullptr;
  DWORD error = 0;
  try {
    file = connection->OpenRequest(CHttpConnection::HTTP_VERB_POST, u"/upload");
    file->SendRequest();
  } catch (CInternetException* e) {
    error = e->m_dwError;
    WCHAR text[256] = {};
    if (has_text) *has_text = e->GetErrorMessage(text, 256) && text[0] != 0;
    e->Delete();
  }
  delete file;
  return error;
}

DWORD CALLBACK RequestUntilCancelled(LPVOID p) {
  auto* out = static_cast<Outcome*>(p);
  CInternetSession session;
  CHttpConnection* connection = session.GetHttpConnection(u"127.0.0.1", (INTERNET_PORT)out->port);
  bool has_text = false;
  out->waiting_error = ErrorOf(connection, &has_text);
  out->waiting_text = has_text;
  out->later_error = ErrorOf(connection, nullptr);
  delete connection;
  return 0;
}

TEST(Internet, ACancelledThreadsRequestsFail) {
  setenv("ZR_INET_TIMEOUT_MS", "30000", 1);
  SilentPeer peer;
  Outcome out;
  out.port = peer.port();
  HANDLE t = CreateThread(nullptr, 0, RequestUntilCancelled, &out, 0, nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(peer.WaitForRequest());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(TerminateThread(t, STILL_ACTIVE));
  // Long before the 30 s the peer's silence would take.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);
  EXPECT_EQ(out.waiting_error.load(), (DWORD)ERROR_INTERNET_OPERATION_CANCELLED);
  EXPECT_TRUE(out.waiting_text.load());
  EXPECT_EQ(out.later_error.load(), (DWORD)ERROR_INTERNET_OPERATION_CANCELLED);
  CloseHandle(t);
  unsetenv("ZR_INET_TIMEOUT_MS");
}

}  // namespace
