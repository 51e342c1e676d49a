// The report archive: the report folder under the user's local application
// data, this run's registry export, the crash files and the extra file,
// packed into CrashReport.zip.
#pragma once

#include <afxtempl.h>

#include "core/foundation/zr_widestring.h"

// The member map hashes names with the text hash of CMap.
UINT HashKey(const CZR_WideString& key);
typedef CMap<CZR_WideString, const CZR_WideString&, CZR_WideString, const CZR_WideString&>
    CReportMemberMap;

// The archive's path, held for the upload once the archive is built.
extern CZR_WideString ReportArchivePath;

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

// Nothing for a refused register option; else deletes the old export, starts "regedit.exe /e "PATH" "KEY"" and waits
// for it up to 10 s; true when it ended in time and the file exists.
bool ExportRegistryKey(const CZR_WideString& reg_path);

// The members the options name, in the map.
void CollectReportMembers(const CZR_WideString& base, CReportMemberMap& members);

// Writes the archive of `members` to `path`; false when the writer or its
// file could not be made or the writer failed. `size` gets its size.
bool WriteReportArchive(const CZR_WideString& path, const CReportMemberMap& members,
                        int64_t* size);

// Builds the archive (rebuilt from the log and the dump alone when over
// 8 MiB); false when there is no member or the archive failed.
bool BuildReportArchive();
