#include "apps/tarvek/report_archive.h"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <string>

#include "apps/tarvek/option_parser.h"
#include "apps/tarvek/zip_adapters.h"
#include "apps/tarvek/zr_zipwriter.h"

CZR_WideString ReportArchivePath;
ReportArchiveFile ReportArchive;

namespace {

const char16_t kCrashLog[] = u"CRASHLOG.TXT";
const char16_t kCrashDump[] = u"CRASH.DMP";
const char16_t kRegistryRoot[] = u"HKEY_CURRENT_USER\\Software\\Ondrel Software\\";
constexpr DWORD kExportWaitMs = 10000;

bool Exists(const CZR_WideString& path) {
  return !path.IsEmpty() && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES &&
         !(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY);
}

// The text after the last backslash or slash.
CZR_WideString FileNameOf(const CZR_WideString& path) {
  for (int32_t i = path.GetLength() - 1; i >= 0; --i)
    if (path[i] == u'\\' || path[i] == u'/') return path.Mid(i + 1);
  return path;
}

// The register option's export, as a member and in the report folder.
CZR_WideString RegistryExportName() { return TarvekOptions.reg + u".REG"; }

// Exports the register option's key into a new file of this run's own
// beside `reg_path`, which another run's export, or its deletion of an old
// one, never touches; the file's path, empty when the export failed
// (nothing is left then).
CZR_WideString ExportBeside(const CZR_WideString& reg_path) {
  CZR_WideString own;
  const HANDLE file = CreateFileBeside(reg_path, &own);
  if (file == INVALID_HANDLE_VALUE) return CZR_WideString();
  CloseHandle(file);
  if (ExportRegistryKey(own)) return own;
  DeleteFileW(own.c_str());
  return CZR_WideString();
}

// Writes the archive of `members` into ReportArchive, again from the log
// and the dump alone when it is over 8 MiB.
bool PackReportArchive(const CZR_WideString& base, const CReportMemberMap& members) {
  ReportArchivePath = base;
  ReportArchivePath += u"CrashReport.zip";
  int64_t size = 0;
  ReportArchive = WriteReportArchive(ReportArchivePath, members, &size);
  if (!ReportArchive) return false;
  if (size > kReportSizeLimit) {
    CReportMemberMap crash_files;
    CZR_WideString path;
    for (const char16_t* name : {kCrashLog, kCrashDump})
      if (members.Lookup(CZR_WideString(name), path)) crash_files.SetAt(CZR_WideString(name), path);
    ReportArchive = WriteReportArchive(ReportArchivePath, crash_files, &size);
    if (!ReportArchive) return false;
  }
  return true;
}

}  // namespace

UINT HashKey(const CZR_WideString& key) { return HashKey(key.c_str()); }

bool IsRefusedReportOption(const CZR_WideString& option) {
  if (option.Find(u'"') >= 0) return true;
  int32_t start = 0;
  for (int32_t i = 0; i <= option.GetLength(); ++i) {
    if (i == option.GetLength() || option[i] == u'\\' || option[i] == u'/') {
      if (i - start == 2 && option[start] == u'.' && option[start + 1] == u'.') return true;
      start = i + 1;
    }
  }
  return false;
}

CZR_WideString GetReportFolder() {
  if (IsRefusedReportOption(TarvekOptions.product)) return CZR_WideString();
  WCHAR folder[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder)))
    return CZR_WideString();
  CZR_WideString base(folder);
  base += u"\\";
  base += TarvekOptions.product;
  base += u"\\";
  if (base.GetLength() >= kReportFolderUnits) return CZR_WideString();
  return base;
}

bool IsRefusedRegisterOption(const CZR_WideString& option) {
  // The export's member is named option + ".REG": a leading separator would
  // give the archive an absolute member name ("/x/y.REG").
  if (!option.IsEmpty() && (option[0] == u'\\' || option[0] == u'/')) return true;
  return IsRefusedReportOption(option);
}

bool ExportRegistryKey(const CZR_WideString& reg_path) {
  CZR_WideString parameters = u"/e \"";
  parameters += reg_path;
  parameters += u"\" \"";
  parameters += kRegistryRoot;
  parameters += TarvekOptions.reg;
  parameters += u"\"";
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = u"open";
  info.lpFile = u"regedit.exe";
  info.lpParameters = parameters.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info) || !info.hProcess) return false;
  DWORD code = 1;
  const bool exported = WaitForSingleObject(info.hProcess, kExportWaitMs) == WAIT_OBJECT_0 &&
                        GetExitCodeProcess(info.hProcess, &code) && code == 0;
  CloseHandle(info.hProcess);
  return exported;
}

void CollectReportMembers(const CZR_WideString& base, CReportMemberMap& members,
                          CZR_WideString* export_path) {
  export_path->Empty();
  if (!IsRefusedRegisterOption(TarvekOptions.reg)) {
    const CZR_WideString name = RegistryExportName();
    DeleteFileW((base + name).c_str());  // an old export: a failed one leaves none
    *export_path = ExportBeside(base + name);
    if (!export_path->IsEmpty()) members.SetAt(name, *export_path);
  }
  if (TarvekOptions.sendcrashfile) {
    for (const char16_t* name : {kCrashLog, kCrashDump}) {
      CZR_WideString path = base;
      path += name;
      if (Exists(path)) members.SetAt(CZR_WideString(name), path);
    }
  }
  if (!TarvekOptions.filepath.IsEmpty() && Exists(TarvekOptions.filepath))
    members.SetAt(FileNameOf(TarvekOptions.filepath), TarvekOptions.filepath);
}

ReportArchiveFile WriteReportArchive(const CZR_WideString& path,
                                     const CReportMemberMap& members, int64_t* size) {
  *size = 0;
  // Written beside the path and put there once whole: another run writing
  // its archive into the same folder at the same time neither cuts this
  // one short nor mixes its bytes into it.
  ReportArchiveFile sink(CZIP_FileWrite::CreateBeside(path));
  if (!sink || !sink->IsOpened()) return nullptr;
  IZR_ZIPWriter* writer = IZR_ZIPWriter::Create(sink.get());
  if (!writer) return nullptr;
  bool ok = writer->Start();
  POSITION position = members.GetStartPosition();
  while (ok && position) {
    CZR_WideString name, member_path;
    members.GetNextAssoc(position, name, member_path);
    auto* reader = new CZR_FileRead(member_path);
    if (!reader) {
      ok = false;  // memory ran out: the archive is not whole
      break;
    }
    if (reader->IsOpened()) {
      // The name in the system's ANSI code page.
      const int n = WideCharToMultiByte(CP_ACP, 0, name.c_str(), name.GetLength(), nullptr, 0,
                                        nullptr, nullptr);
      std::string ansi(n > 0 ? (size_t)n : 0, '\0');
      if (n > 0)
        WideCharToMultiByte(CP_ACP, 0, name.c_str(), name.GetLength(), &ansi[0], n, nullptr,
                            nullptr);
      // "CRASHLOG.TXT" carries the UTF-8 flag; so does a name that the code
      // page stores in UTF-8 with a byte beyond ASCII, so that readers do not
      // take it in their old DOS code page. A single-byte code page's name
      // goes without.
      bool beyond_ascii = false;
      for (char c : ansi) beyond_ascii = beyond_ascii || (unsigned char)c > 0x7F;
      const int32_t utf8 = name.Equal(kCrashLog) || (beyond_ascii && GetACP() == CP_UTF8) ? 1 : 0;
      if (writer->AddFile(CZR_ByteStringView(ansi.data(), (int32_t)ansi.size()), reader, 1, utf8,
                          nullptr)) {
        writer->Continue(nullptr);
        writer->EndFile();
      }
    }
    reader->Release();
    delete reader;
    ok = writer->GetStatus() != ZR_ZIP_ERROR;
  }
  writer->Finish();
  ok = ok && writer->GetStatus() != ZR_ZIP_ERROR && !sink->WriteFailed();
  writer->Release();
  if (!ok || !sink->PutInPlace()) return nullptr;
  *size = sink->GetSize();
  return sink;
}

bool BuildReportArchive() {
  const CZR_WideString base = GetReportFolder();
  if (base.IsEmpty()) return false;
  CReportMemberMap members;
  CZR_WideString export_path;
  CollectReportMembers(base, members, &export_path);
  const bool built = !members.IsEmpty() && PackReportArchive(base, members);
  // Packed (or not), this run's export is put at KEY.REG.
  if (!export_path.IsEmpty() &&
      !MoveFileExW(export_path.c_str(), (base + RegistryExportName()).c_str(),
                   MOVEFILE_REPLACE_EXISTING))
    DeleteFileW(export_path.c_str());
  return built;
}
