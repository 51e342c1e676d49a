#include "apps/tarvek/report_archive.h"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include "apps/tarvek/option_parser.h"
#include "apps/tarvek/tarvek_text.h"
#include "apps/tarvek/zip_adapters.h"
#include "apps/tarvek/zr_zipwriter.h"

CZR_WideString ReportArchivePath;
ReportArchiveFile ReportArchive;

namespace {

const char16_t kCrashLog[] = u"CRASHLOG.TXT";
const char16_t kCrashDump[] = u"CRASH.DMP";
const char16_t kRegistryRoot[] = u"HKEY_CURRENT_USER\\Software\\Ondrel Software\\";
constexpr DWORD kExportWaitMs = 10000;

// Whether a file (not a folder) is at `path`, in `exists`; false when that
// cannot be told because memory ran out: a member whose file may be there
// is not left out as missing.
bool LookUpFile(const CZR_WideString& path, bool* exists) {
  *exists = false;
  if (path.IsEmpty()) return true;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError() != ERROR_NOT_ENOUGH_MEMORY;
  *exists = !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  return true;
}

// The register option's export, as a member and in the report folder.
bool RegistryExportName(CZR_WideString* name) {
  return JoinText(name, {TarvekOptions.reg, u".REG"});
}

// A member of the map; false when memory ran out.
bool AddMember(CReportMemberMap& members, const CZR_WideStringView& name,
               const CZR_WideString& path) {
  CZR_WideString key;
  if (!JoinText(&key, {name})) return false;
  try {
    members.SetAt(key, path);
  } catch (CMemoryException* e) {
    e->Delete();
    return false;
  }
  return true;
}

// Exports the register option's key into a new file of this run's own
// beside `reg_path`, which another run's export, or its deletion of an old
// one, never touches; `own` gets the file's path, empty when the export
// failed (nothing is left then). False when memory ran out.
bool ExportBeside(const CZR_WideString& reg_path, CZR_WideString* own) {
  CZR_WideString made;
  const HANDLE file = CreateFileBeside(reg_path, &made);
  if (file == INVALID_HANDLE_VALUE) return GetLastError() != ERROR_NOT_ENOUGH_MEMORY;
  CloseHandle(file);
  if (ExportRegistryKey(made)) {
    *own = made;
    return true;
  }
  const bool out_of_memory = GetLastError() == ERROR_NOT_ENOUGH_MEMORY;
  DeleteFileW(made.c_str());
  return !out_of_memory;
}

// The archive of `members` written into a new file beside `path`, still
// there (WriteReportArchive puts it in place): null when it could not be
// written whole, or when it would hold no member (every member's file
// failing to open), which is no report.
ReportArchiveFile WriteArchiveBeside(const CZR_WideString& path,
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
  int entries = 0;
  POSITION position = members.GetStartPosition();
  while (ok && position) {
    CZR_WideString name, member_path;
    members.GetNextAssoc(position, name, member_path);
    auto* reader = new CZR_FileRead(member_path);
    if (!reader) {
      ok = false;  // memory ran out: the archive is not whole
      break;
    }
    // A file that cannot be opened is left out, unless memory ran out.
    if (!reader->IsOpened()) ok = reader->GetOpenError() != ERROR_NOT_ENOUGH_MEMORY;
    if (reader->IsOpened()) {
      // The name in the system's ANSI code page; a member whose name could
      // not be had would be missing from the report.
      CZR_ByteString ansi;
      const int n = WideCharToMultiByte(CP_ACP, 0, name.c_str(), name.GetLength(), nullptr, 0,
                                        nullptr, nullptr);
      char* units = n > 0 ? ansi.GetBuffer(n) : nullptr;
      ok = units && WideCharToMultiByte(CP_ACP, 0, name.c_str(), name.GetLength(), units, n,
                                        nullptr, nullptr) == n;
      if (ok) {
        ansi.ReleaseBuffer(n);
        // "CRASHLOG.TXT" carries the UTF-8 flag; so does a name that the
        // code page stores in UTF-8 with a byte beyond ASCII, so that
        // readers do not take it in their old DOS code page. A single-byte
        // code page's name goes without.
        bool beyond_ascii = false;
        for (int32_t i = 0; i < ansi.GetLength(); ++i)
          beyond_ascii = beyond_ascii || (unsigned char)ansi[i] > 0x7F;
        const int32_t utf8 =
            name.Equal(kCrashLog) || (beyond_ascii && GetACP() == CP_UTF8) ? 1 : 0;
        if (writer->AddFile(ansi.AsView(), reader, 1, utf8, nullptr)) {
          ++entries;
          writer->Continue(nullptr);
          writer->EndFile();
        }
      }
    }
    reader->Release();
    delete reader;
    ok = ok && writer->GetStatus() != ZR_ZIP_ERROR;
  }
  writer->Finish();
  ok = ok && entries > 0 && writer->GetStatus() != ZR_ZIP_ERROR && !sink->WriteFailed();
  writer->Release();
  if (!ok) return nullptr;
  *size = sink->GetSize();
  return sink;
}

// Writes the archive of `members` into ReportArchive, again from the log
// and the dump alone when it is over 8 MiB. False when no archive could be
// written, or when that second archive would hold nothing.
bool PackReportArchive(const CZR_WideString& base, const CReportMemberMap& members) {
  if (!JoinText(&ReportArchivePath, {base, u"CrashReport.zip"})) return false;
  int64_t size = 0;
  ReportArchiveFile archive = WriteArchiveBeside(ReportArchivePath, members, &size);
  if (archive && size > kReportSizeLimit) {
    CReportMemberMap crash_files;
    CZR_WideString path;
    for (const char16_t* name : {kCrashLog, kCrashDump}) {
      CZR_WideString key;
      if (!JoinText(&key, {name})) return false;
      if (members.Lookup(key, path) && !AddMember(crash_files, name, path)) return false;
    }
    // Without the log and the dump the archive again would hold nothing:
    // no report.
    if (crash_files.IsEmpty()) return false;
    archive = WriteArchiveBeside(ReportArchivePath, crash_files, &size);
  }
  if (!archive || !archive->PutInPlace()) return false;
  ReportArchive = std::move(archive);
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
  CZR_WideString base;
  if (!JoinText(&base, {folder, u"\\", TarvekOptions.product, u"\\"}) ||
      base.GetLength() >= kReportFolderUnits)
    return CZR_WideString();
  return base;
}

bool IsRefusedRegisterOption(const CZR_WideString& option) {
  // The export's member is named option + ".REG": a leading separator would
  // give the archive an absolute member name ("/x/y.REG").
  if (!option.IsEmpty() && (option[0] == u'\\' || option[0] == u'/')) return true;
  return IsRefusedReportOption(option);
}

bool ExportRegistryKey(const CZR_WideString& reg_path) {
  CZR_WideString parameters;
  if (!JoinText(&parameters,
                {u"/e \"", reg_path, u"\" \"", kRegistryRoot, TarvekOptions.reg, u"\""})) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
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
  if (!exported) SetLastError(ERROR_GEN_FAILURE);
  return exported;
}

bool CollectReportMembers(const CZR_WideString& base, CReportMemberMap& members,
                          CZR_WideString* export_path) {
  export_path->Empty();
  if (!IsRefusedRegisterOption(TarvekOptions.reg)) {
    CZR_WideString name, path;
    if (!RegistryExportName(&name) || !JoinText(&path, {base, name})) return false;
    DeleteFileW(path.c_str());  // an old export: a failed one leaves none
    if (!ExportBeside(path, export_path)) return false;
    if (!export_path->IsEmpty() && !AddMember(members, name, *export_path)) return false;
  }
  if (TarvekOptions.sendcrashfile) {
    for (const char16_t* name : {kCrashLog, kCrashDump}) {
      CZR_WideString path;
      bool exists = false;
      if (!JoinText(&path, {base, name}) || !LookUpFile(path, &exists)) return false;
      if (exists && !AddMember(members, name, path)) return false;
    }
  }
  bool exists = false;
  if (!LookUpFile(TarvekOptions.filepath, &exists)) return false;
  const CZR_WideStringView name = FileNameIn(TarvekOptions.filepath);
  if (exists && !name.IsEmpty() && !AddMember(members, name, TarvekOptions.filepath))
    return false;
  return true;
}

ReportArchiveFile WriteReportArchive(const CZR_WideString& path,
                                     const CReportMemberMap& members, int64_t* size) {
  ReportArchiveFile archive = WriteArchiveBeside(path, members, size);
  if (!archive || !archive->PutInPlace()) {
    *size = 0;
    return nullptr;
  }
  return archive;
}

bool BuildReportArchive() {
  const CZR_WideString base = GetReportFolder();
  if (base.IsEmpty()) return false;
  CReportMemberMap members;
  CZR_WideString export_path;
  const bool built = CollectReportMembers(base, members, &export_path) && !members.IsEmpty() &&
                     PackReportArchive(base, members);
  // Packed (or not), this run's export is put at KEY.REG.
  CZR_WideString name, reg_path;
  if (!export_path.IsEmpty() &&
      (!RegistryExportName(&name) || !JoinText(&reg_path, {base, name}) ||
       !MoveFileExW(export_path.c_str(), reg_path.c_str(), MOVEFILE_REPLACE_EXISTING)))
    DeleteFileW(export_path.c_str());
  return built;
}
