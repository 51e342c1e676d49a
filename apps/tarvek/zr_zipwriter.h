// ZIP archive writer: entries are pulled from an IZR_FileRead in blocks,
// deflated with zlib and written through an IZR_FileWrite, which the writer
// also uses to patch each local header once the entry's sizes are known.
// No ZIP64 records or comments are written; the one extra field is the
// Info-ZIP Unicode Path field (0x7075) of a name flagged UTF-8 that holds a
// byte beyond ASCII, in both of its headers, so that readers which take an
// MS-DOS entry's name in their DOS code page show it as given.
#pragma once

#include <windows.h>
#include <zlib.h>

#include <cstdint>

#include "core/foundation/zr_array.h"
#include "core/foundation/zr_bytestring.h"
#include "core/foundation/zr_memory.h"
#include "core/foundation/zr_pause.h"
#include "core/foundation/zr_stream.h"

// Results of Continue and WriteEntryData, and the writer's status.
enum : int32_t {
  ZR_ZIP_ENTRY_STARTED = 10,
  ZR_ZIP_BLOCK_WRITTEN = 20,
  ZR_ZIP_ENTRY_COMPLETE = 100,
  ZR_ZIP_ERROR = -1,
};

class IZR_ZIPWriter {
 public:
  // Null when memory runs out. The sink is not owned.
  static IZR_ZIPWriter* Create(IZR_FileWrite* sink);

  virtual void Release() = 0;
  virtual bool Start() = 0;
  virtual void SetKeepZlibTrailer(int32_t keep) = 0;
  virtual bool AddFile(const CZR_ByteStringView& name, IZR_FileRead* reader, int32_t compress,
                       int32_t utf8, const SYSTEMTIME* time) = 0;
  virtual int32_t Continue(IZR_Pause* pause) = 0;
  virtual int32_t EndFile() = 0;
  // False for a name that is empty or too long, or with 65535 entries
  // already; also when memory runs out, which fails the writer (status -1):
  // an archive without that entry would not be the one asked for.
  virtual bool StartEntry(const CZR_ByteStringView& name, int32_t compress, int32_t utf8,
                          const SYSTEMTIME* time) = 0;
  virtual int32_t WriteEntryData(const void* data, int32_t* size, int32_t finish) = 0;
  virtual int32_t FinishEntry() = 0;
  virtual void Finish() = 0;
  // -1 once any step failed (it stays there); read it before using the archive.
  virtual int32_t GetStatus() const = 0;

 protected:
  virtual ~IZR_ZIPWriter() = default;
};

struct CZR_ZIPEntry {
  CZR_ByteString name;
  int32_t compress;
  int32_t dos_time;
  int32_t dos_date;
  uint32_t uncompressed_size;
  uint32_t compressed_size;
  uint32_t crc32;
  uint32_t header_offset;
  int32_t utf8;
};

// DOS time and date of a SYSTEMTIME (0 and 0 for null).
void ZR_ZIPDosTime(const SYSTEMTIME* time, int32_t* dos_time, int32_t* dos_date);

class CZR_ZIPWriter final : public IZR_ZIPWriter, public CZR_Object {
 public:
  explicit CZR_ZIPWriter(IZR_FileWrite* sink);

  void Release() override;
  bool Start() override;
  void SetKeepZlibTrailer(int32_t keep) override { m_KeepTrailer = keep; }
  bool AddFile(const CZR_ByteStringView& name, IZR_FileRead* reader, int32_t compress,
               int32_t utf8, const SYSTEMTIME* time) override;
  int32_t Continue(IZR_Pause* pause) override;
  int32_t EndFile() override { return FinishEntry(); }
  bool StartEntry(const CZR_ByteStringView& name, int32_t compress, int32_t utf8,
                  const SYSTEMTIME* time) override;
  int32_t WriteEntryData(const void* data, int32_t* size, int32_t finish) override;
  int32_t FinishEntry() override;
  void Finish() override;
  int32_t GetStatus() const override { return m_Status; }

 private:
  ~CZR_ZIPWriter() override;

  CZR_ZIPEntry* CurrentEntry();
  int32_t Fail();
  // Writes at the current offset and advances it; false (and status -1) when
  // the sink refuses or the archive would reach 4 GiB.
  bool Append(const uint8_t* data, uint32_t size);
  // Appends a header: its fixed part, the name and, with `unicode_head`, the
  // Unicode Path field (that head and the name again).
  bool AppendHeader(const uint8_t* fixed, uint32_t size, const char* name, uint32_t name_length,
                    const uint8_t* unicode_head);
  bool PatchAt(uint32_t offset, const uint8_t* data, uint32_t size);
  // Passes deflate output on, leaving out the zlib header and, unless the
  // trailer is kept, holding back the last four bytes until the stream ends.
  bool EmitDeflated(const uint8_t* data, uint32_t size, bool stream_end);
  bool WriteCentralDirectory();
  void EndDeflate();

  IZR_FileWrite* m_pSink;
  int32_t m_KeepTrailer = 1;
  CZR_UnitArray m_Entries;
  IZR_FileRead* m_pReader = nullptr;
  z_stream m_Stream;
  bool m_DeflateActive = false;
  uint8_t* m_pInput = nullptr;
  uint8_t* m_pOutput = nullptr;
  int32_t m_Status = 0;
  uint32_t m_EntryBytes = 0;
  uint32_t m_Offset = 0;
  // Output-independent framing of the current deflate stream.
  uint32_t m_HeaderLeft = 0;
  uint8_t m_Held[4];
  uint32_t m_HeldCount = 0;
};
