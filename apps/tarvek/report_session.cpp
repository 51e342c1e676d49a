#include "apps/tarvek/report_session.h"

#include <afxinet.h>

#include <commctrl.h>

#include <algorithm>

#include "apps/tarvek/report_protocol.h"
#include "apps/tarvek/tarvek_text.h"
#include "apps/tarvek/zip_adapters.h"
#include "apps/tarvek/tarvek_lang.h"
#include "apps/tarvek/tarvek_message.h"

namespace {

constexpr UINT kMessageUnits = 1024;

DWORD RequestFlags(const ServiceAddress& a, DWORD flags) {
  return a.secure ? flags | INTERNET_FLAG_SECURE : flags;
}

CHttpConnection* Connect(CInternetSession& session, const ServiceAddress& a) {
  return session.GetHttpConnection(a.host.c_str(), RequestFlags(a, 0), a.port);
}

// Reads the body: asks what is available, reads that into a zeroed buffer
// and keeps it up to its first zero byte, until nothing is left. False when
// nothing was available at the first ask, or when `append` could not keep
// a piece (memory ran out).
template <typename Append>
bool ReadBody(CHttpFile* file, Append append) {
  bool first = true;
  for (;;) {
    DWORD available = 0;
    if (!InternetQueryDataAvailable(*file, &available, 0, 1) || available == 0) return !first;
    first = false;
    char* buffer = static_cast<char*>(ZR_MemAlloc(available + 1, 1, 0));
    if (!buffer) return false;
    ZR_MemSet(buffer, 0, available + 1);
    const UINT read = file->Read(buffer, available);
    size_t n = 0;
    while (n < read && buffer[n]) ++n;
    const bool kept = append(buffer, n);
    ZR_MemFree(buffer, 0);
    if (!kept) return false;
  }
}

void CloseRequest(CHttpFile*& file, CHttpConnection*& connection) {
  if (file) {
    file->Close();
    delete file;
    file = nullptr;
  }
  if (connection) {
    connection->Close();
    delete connection;
    connection = nullptr;
  }
}

// Posts the worker's last state and gives 1.
int Ended(HWND dialog, int state) {
  PostMessageW(dialog, kWorkerStateMessage, state, 0);
  return 1;
}

}  // namespace

bool RequestSession(CZR_ByteString* reply) {
  reply->Empty();
  ServiceAddress service;
  if (!ReadServiceAddress(&service)) return false;
  CHttpConnection* connection = nullptr;
  CHttpFile* file = nullptr;
  bool ok = false;
  try {
    CInternetSession session(nullptr, 1, INTERNET_OPEN_TYPE_PRECONFIG);
    try {
      connection = Connect(session, service);
      file = connection->OpenRequest(
          CHttpConnection::HTTP_VERB_POST, kSessionPath, nullptr, 1, nullptr, nullptr,
          RequestFlags(service, INTERNET_FLAG_EXISTING_CONNECT | INTERNET_FLAG_NO_AUTO_REDIRECT |
                                    INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS));
      const char16_t headers[] = u"Content-Type: application/x-www-form-urlencoded";
      if (file->SendRequest(headers, (DWORD)(sizeof headers / 2 - 1), nullptr, 0)) {
        DWORD status = 0;
        file->QueryInfoStatusCode(status);
        ok = true;
        if (status == HTTP_STATUS_OK)
          ok = ReadBody(file, [&](const char* data, size_t n) {
            return AppendText(reply, {CZR_ByteStringView(data, (int32_t)n)});
          });
      }
    } catch (CInternetException* e) {
      CloseRequest(file, connection);
      WCHAR text[kMessageUnits];
      // An exception without a text counts as done with what arrived.
      ok = !e->GetErrorMessage(text, kMessageUnits);
      e->Delete();
    }
    CloseRequest(file, connection);
    session.Close();
  } catch (CInternetException* e) {
    // No session (memory ran out): no request.
    e->Delete();
    ok = false;
  }
  if (!ok) reply->Empty();
  return ok;
}

int UploadReport(const CZR_ByteString& fields, const CZR_WideString& archive_path,
                 CZIP_FileWrite* archive, HWND dialog) {
  ServiceAddress service;
  if (!ReadServiceAddress(&service) || !archive || !archive->IsOpened()) {
    TarvekWarn(TarvekString(12022));
    return Ended(dialog, kStateFailed);
  }
  // The bytes this run wrote, whole: a file cut or grown since cannot give
  // them.
  const int64_t archive_length = archive->GetSize();
  if (archive->GetFileLength() != archive_length) {
    TarvekWarn(TarvekString(12021));
    return Ended(dialog, kStateFailed);
  }
  // Every part of the request, or no request: a form or header that could
  // not be had whole would send a report that is not the one packed.
  const CZR_ByteString boundary = BuildMultipartBoundary();
  const CZR_ByteString trailer = BuildMultipartTrailer(boundary);
  const CZR_ByteString file_header = BuildFilePartHeader(archive_path, boundary);
  // Empty when either step ran out of memory: the conversion gives all
  // or nothing.
  const CZR_WideString headers =
      CZR_WideString::FromUTF8(BuildRequestHeaders(boundary, service.host).c_str());
  if (fields.IsEmpty() || trailer.IsEmpty() || file_header.IsEmpty() || headers.IsEmpty()) {
    TarvekWarn(TarvekString(12022));
    return Ended(dialog, kStateFailed);
  }
  CHttpConnection* connection = nullptr;
  CHttpFile* file = nullptr;
  bool whole = true;  // every byte of the archive was read back
  try {
    CInternetSession session(nullptr, 1, INTERNET_OPEN_TYPE_PRECONFIG);
    try {
      connection = Connect(session, service);
      file = connection->OpenRequest(CHttpConnection::HTTP_VERB_POST, kReportPath, nullptr, 1,
                                     nullptr, nullptr,
                                     RequestFlags(service, INTERNET_FLAG_EXISTING_CONNECT));
      if (!file->AddRequestHeaders(headers.c_str(),
                                   HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE))
        AfxThrowInternetException(1, GetLastError());
      const DWORD total = (DWORD)(archive_length + file_header.GetLength() + fields.GetLength() +
                                  trailer.GetLength());
      file->SendRequestEx(total, HSR_INITIATE | HSR_SYNC, 1);
      file->Write(fields.c_str(), (UINT)fields.GetLength());
      file->Write(file_header.c_str(), (UINT)file_header.GetLength());
      char block[4096];
      for (int64_t at = 0; whole && at < archive_length; at += (int64_t)sizeof block) {
        const UINT n = (UINT)std::min<int64_t>((int64_t)sizeof block, archive_length - at);
        whole = archive->ReadBack(block, at, n);
        if (whole) file->Write(block, n);
      }
      if (whole) {
        file->Write(trailer.c_str(), (UINT)trailer.GetLength());
        file->EndRequest(HSR_SYNC);
        DWORD status = 0;
        file->QueryInfoStatusCode(status);
        CZR_WideString body;
        if (status == HTTP_STATUS_OK)
          ReadBody(file, [&](const char* data, size_t n) {
            const CZR_WideString piece = CZR_WideString::FromSystemCodePage(data, (int32_t)n);
            return (n == 0 || !piece.IsEmpty()) && AppendText(&body, {piece});
          });
        if (status == HTTP_STATUS_OK && body.Equal(u"OK"))
          SendMessageW(GetDlgItem(dialog, kProgressControlId), PBM_SETPOS, 150, 0);
        TarvekWarn(UploadReplyMessage(status, body));
      }
      // Unfinished, the request is given up: the service takes nothing.
      CloseRequest(file, connection);
      if (!whole) TarvekWarn(TarvekString(12021));
    } catch (CInternetException* e) {
      CloseRequest(file, connection);
      WCHAR text[kMessageUnits];
      if (e->GetErrorMessage(text, kMessageUnits)) TarvekWarn(CZR_WideString(text));
      e->Delete();
    }
    session.Close();
  } catch (CInternetException* e) {
    // No session (memory ran out): nothing was sent.
    e->Delete();
    TarvekWarn(TarvekString(12022));
    return Ended(dialog, kStateFailed);
  }
  return Ended(dialog, whole ? kStateFinished : kStateFailed);
}
