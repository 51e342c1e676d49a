// The report archive: the report folder under the user's local application
// data, this run's registry export, the crash files and the extra file,
// packed into CrashReport.zip.
#pragma once

#include <afxtempl.h>

#include <memory>

#include "apps/tarvek/zip_adapters.h"
#include "core/foundation/zr_widestring.h"

// The member map hashes names with the text hash of CMap.
UINT HashKey(const CZR_WideString& key);
typedef CMap<CZR_WideString, const CZR_WideString&, CZR_WideString, const CZR_WideString&>
    CReportMemberMap;

// The archive's path, held for the upload once the archive is built.
extern CZR_WideString ReportArchivePath;

// An archive written, still open (released when it goes).
struct ReportArchiveRelease {
  void operator()(CZIP_FileWrite* file) const { file->Release(); }
};
typedef std::unique_ptr<CZIP_FileWrite, ReportArchiveRelease> ReportArchiveFile;

// The archive this run wrote, held open once it is built: the upload reads
// the bytes this run wrote through it, whatever another run (two crashes
// of one product, each with its Tarvek) has put at the path since.
extern ReportArchiveFile ReportArchive;

constexpr int kReportFolderUnits = 520;  // the folder buffer, terminator included
constexpr uint32_t kReportSizeLimit = 0x800000;

// A product or register option that could leave the report folder or the
// registry key, or add arguments to the export: a ".." segment (split at
// "\" and "/") or a double quote.
bool IsRefusedReportOption(const CZR_WideString& option);

// A register option refused as above, or one that starts with "\" or "/",
// which would give its export an absolute member name.
bool IsRefusedRegisterOption(const CZR_WideString& option);

// Local application data + "\" + product + "\"; empty when the product is
// refused or the path needs more than the folder buffer.
CZR_WideString GetReportFolder();

// Starts "regedit.exe /e "PATH" "KEY"" and waits for it up to 10 s; true
// when it ended in time having written PATH. Otherwise the last error is
// ERROR_NOT_ENOUGH_MEMORY when memory ran out before the export could run.
bool ExportRegistryKey(const CZR_WideString& reg_path);

// The members the options name, in the map. The register option's key
// (unless refused) is exported into a new file of this run's own beside
// base + KEY.REG (an old KEY.REG is deleted first) and packed from there
// under the name KEY.REG: runs at once over one report folder each pack
// the export they made. `export_path` gets that file's path, empty when
// there is no export. False when memory ran out: a member may be missing.
bool CollectReportMembers(const CZR_WideString& base, CReportMemberMap& members,
                          CZR_WideString* export_path);

// Writes the archive of `members` into a new file beside `path`, which
// replaces `path` once the archive is whole, and returns it still open;
// null when the file or the writer could not be made, the writer or a
// write failed, a member's name could not be had, no member's file opened
// (an archive of nothing), or the file could not be put at `path` (the new
// file is then gone, and what stood at `path` stays). `size` gets the
// archive's size.
ReportArchiveFile WriteReportArchive(const CZR_WideString& path,
                                     const CReportMemberMap& members, int64_t* size);

// Builds the archive (rebuilt from the log and the dump alone when over
// 8 MiB) into ReportArchive; false when there is no member, when the
// archive could not be written whole, or when one over 8 MiB has neither
// log nor dump to be rebuilt from (the archive at the path stays as it
// was). This run's registry export then takes the place of KEY.REG.
bool BuildReportArchive();
