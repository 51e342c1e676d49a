/*
 * Writes a ZIP archive to a sink, member by member, with 32-bit sizes and offsets. After Start, a
 * member read from a file goes through AddFile, then Continue until its status says complete or
 * failed, then FinishEntry; Finish closes the archive with the central directory. Local headers go
 * out before their sums are known and are patched afterwards. m_Offset is the end of the archive
 * so far, and m_Status keeps ZR_ZIP_ERROR once set, which stops all further output.
 */
#include "apps/tarvek/zr_zipwriter.h"

#include <new>

namespace {

constexpr uint32_t kInputSize = 0x8000;
// EmitDeflated sizes its stack buffer from this too, so a piece handed to it must not be larger.
constexpr uint32_t kOutputSize = 0x8100;
constexpr uint32_t kLocalHeaderSize = 30;
constexpr uint32_t kCentralRecordSize = 46;
constexpr uint32_t kEndRecordSize = 22;
constexpr uint64_t kLimit = 0x100000000ull;  // sizes and offsets are 32-bit

// Low byte first, as ZIP stores numbers, and bits above 16 are dropped. Put32 builds on it:
// 0x04034B50 comes out as the bytes 50 4B 03 04.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v & 0xFFFF);
  Put16(p + 2, v >> 16);
}

voidpf ZIP_ZAlloc(voidpf, uInt items, uInt size) {
  // Multiplied in 64 bits so that the product cannot wrap to a small block. Z_NULL makes zlib
  // report that memory ran out.
  uint64_t bytes = (uint64_t)items * size;
  if (bytes == 0 || bytes > 0x7FFFFFFF) return Z_NULL;
  return ZR_MemAlloc((size_t)bytes, 1, 0);
}

void ZIP_ZFree(voidpf, voidpf block) { ZR_MemFree(block, 0); }

constexpr uint32_t kUnicodePathHead = 9;  // ID, size, version and the name's CRC-32

// The Info-ZIP Unicode Path field of a name flagged UTF-8 with a byte beyond
// ASCII: readers that take the name of an entry "made by" MS-DOS (0) in
// their DOS code page, whatever the flag says, show the field's name
// instead. The field is its head, filled here, and the name again; its
// length (0 for no field: any other name, or one too long for the field).
uint32_t UnicodePathHead(const char* name, uint32_t length, int32_t utf8,
                         uint8_t head[kUnicodePathHead]) {
  bool beyond_ascii = false;
  for (uint32_t i = 0; i < length; ++i) beyond_ascii = beyond_ascii || (uint8_t)name[i] > 0x7F;
  if (!utf8 || !beyond_ascii || length + kUnicodePathHead > 0xFFFF) return 0;
  Put16(head, 0x7075);
  // The size field counts what follows it: version, CRC-32 and name. A 10-byte name gives 15 here,
  // and the function returns 19 with the ID and size fields included.
  Put16(head + 2, 5 + length);
  head[4] = 1;
  Put32(head + 5, (uint32_t)crc32(0, reinterpret_cast<const Bytef*>(name), (uInt)length));
  return kUnicodePathHead + length;
}

}  // namespace

// Packs into the 16-bit MS-DOS fields, with seconds in steps of two and years counted from 1980.
// 13:45:30 gives 13 << 11 | 45 << 5 | 15 = 28079. A null time gives zeros.
void ZR_ZIPDosTime(const SYSTEMTIME* time, int32_t* dos_time, int32_t* dos_date) {
  if (!time) {
    *dos_time = 0;
    *dos_date = 0;
    return;
  }
  *dos_time = (time->wHour << 11 | time->wMinute << 5 | time->wSecond / 2) & 0xFFFF;
  *dos_date = ((time->wYear - 1980) << 9 | time->wMonth << 5 | time->wDay) & 0xFFFF;
}

IZR_ZIPWriter* IZR_ZIPWriter::Create(IZR_FileWrite* sink) { return new CZR_ZIPWriter(sink); }

CZR_ZIPWriter::CZR_ZIPWriter(IZR_FileWrite* sink)
    : m_pSink(sink), m_Entries(sizeof(CZR_ZIPEntry), nullptr) {
  ZR_MemSet(&m_Stream, 0, sizeof(m_Stream));
}

CZR_ZIPWriter::~CZR_ZIPWriter() {
  EndDeflate();
  ZR_MemFree(m_pInput, 0);
  ZR_MemFree(m_pOutput, 0);
  // The entries were built with placement new in the array's slots, so their destructors are run
  // by hand.
  for (int32_t i = 0; i < m_Entries.GetSize(); ++i)
    static_cast<CZR_ZIPEntry*>(m_Entries.ItemPointer(i))->~CZR_ZIPEntry();
}

void CZR_ZIPWriter::Release() { delete this; }

// Must succeed before the first member, since StartEntry refuses to work without the output
// buffer. Offsets count from 0, the start of the sink.
bool CZR_ZIPWriter::Start() {
  ZR_MemSet(&m_Stream, 0, sizeof(m_Stream));
  m_Stream.zalloc = ZIP_ZAlloc;
  m_Stream.zfree = ZIP_ZFree;
  if (!m_pInput) m_pInput = static_cast<uint8_t*>(ZR_MemAlloc(kInputSize, 1, 0));
  if (!m_pOutput) m_pOutput = static_cast<uint8_t*>(ZR_MemAlloc(kOutputSize, 1, 0));
  m_Offset = 0;
  return m_pInput && m_pOutput;
}

int32_t CZR_ZIPWriter::Fail() {
  m_Status = ZR_ZIP_ERROR;
  return ZR_ZIP_ERROR;
}

CZR_ZIPEntry* CZR_ZIPWriter::CurrentEntry() {
  int32_t count = m_Entries.GetSize();
  return count ? static_cast<CZR_ZIPEntry*>(m_Entries.ItemPointer(count - 1)) : nullptr;
}

void CZR_ZIPWriter::EndDeflate() {
  if (m_DeflateActive) {
    deflateEnd(&m_Stream);
    m_DeflateActive = false;
  }
}

bool CZR_ZIPWriter::Append(const uint8_t* data, uint32_t size) {
  if (m_Status == ZR_ZIP_ERROR) return false;
  // Keeps the archive's end below 4 GiB, so m_Offset never wraps and every header offset fits its
  // 32-bit field. The offset moves on only after a successful write.
  if ((uint64_t)m_Offset + size >= kLimit) return Fail(), false;
  if (size && !m_pSink->WriteBlock(data, (int64_t)m_Offset, size)) return Fail(), false;
  m_Offset += size;
  return true;
}

// The name follows the fixed part, then the extra field, if there is one: its head and the name a
// second time. Local headers and central records share this layout.
bool CZR_ZIPWriter::AppendHeader(const uint8_t* fixed, uint32_t size, const char* name,
                                 uint32_t name_length, const uint8_t* unicode_head) {
  const uint8_t* name_bytes = reinterpret_cast<const uint8_t*>(name);
  return Append(fixed, size) && Append(name_bytes, name_length) &&
         (!unicode_head ||
          (Append(unicode_head, kUnicodePathHead) && Append(name_bytes, name_length)));
}

// Overwrites bytes already written and leaves m_Offset alone, so appending goes on at the
// archive's end.
bool CZR_ZIPWriter::PatchAt(uint32_t offset, const uint8_t* data, uint32_t size) {
  if (m_Status == ZR_ZIP_ERROR) return false;
  if (!m_pSink->WriteBlock(data, (int64_t)offset, size)) return Fail(), false;
  return true;
}

bool CZR_ZIPWriter::AddFile(const CZR_ByteStringView& name, IZR_FileRead* reader,
                            int32_t compress, int32_t utf8, const SYSTEMTIME* time) {
  if (!reader || m_Status == ZR_ZIP_ERROR) return false;
  // Members of 4 GiB or more cannot be described without ZIP64.
  int64_t size = reader->GetSize();
  if (size < 0 || (uint64_t)size >= kLimit) return false;
  if (!StartEntry(name, compress, utf8, time)) return false;
  // Kept until FinishEntry, so the reader must live that long. A member refused before StartEntry
  // leaves the status as it was, and the next one can still be added.
  m_pReader = reader;
  return true;
}

bool CZR_ZIPWriter::StartEntry(const CZR_ByteStringView& name, int32_t compress, int32_t utf8,
                               const SYSTEMTIME* time) {
  if (m_Status == ZR_ZIP_ERROR || !m_pOutput) return false;
  uint32_t name_length = (uint32_t)name.GetLength();
  if (name_length == 0 || name_length > 0xFFFF) return false;
  // The end record counts entries in 16 bits.
  if (m_Entries.GetSize() >= 0xFFFF) return false;
  // Ends a deflate stream the previous member may have left, before m_Stream is set up anew.
  EndDeflate();
  // From here a failure is memory that ran out: the archive cannot be
  // finished whole, so the writer fails (status -1).
  if (compress) {
    if (deflateInit(&m_Stream, Z_DEFAULT_COMPRESSION) != Z_OK) return Fail(), false;
    m_DeflateActive = true;
    // deflateInit wraps its output as a zlib stream: two header bytes in front and a four-byte
    // checksum behind. ZIP wants the bare deflate data, so EmitDeflated strips them.
    m_HeaderLeft = 2;
    m_HeldCount = 0;
  }

  void* slot = m_Entries.InsertGap(m_Entries.GetSize(), 1);
  if (!slot) {
    EndDeflate();
    return Fail(), false;
  }
  CZR_ZIPEntry* entry = new (slot) CZR_ZIPEntry();
  entry->name = CZR_ByteString(name);
  // A copy that ran out of memory shows as a different length.
  if (entry->name.GetLength() != (int32_t)name_length) {
    // No entry without its name: the central directory names every one.
    entry->~CZR_ZIPEntry();
    m_Entries.RemoveAt(m_Entries.GetSize() - 1, 1);
    EndDeflate();
    return Fail(), false;
  }
  entry->compress = compress;
  ZR_ZIPDosTime(time, &entry->dos_time, &entry->dos_date);
  entry->crc32 = (uint32_t)crc32(0, Z_NULL, 0);
  // Taken before the header is appended: FinishEntry patches relative to it, and the central
  // record points readers to it.
  entry->header_offset = m_Offset;
  entry->utf8 = utf8;

  // The CRC and both sizes, bytes 14 to 25, stay zero here until FinishEntry fills them in.
  uint8_t header[kLocalHeaderSize] = {};
  Put32(header, 0x04034B50);
  // Same flags as the central directory record: bit 11 marks UTF-8 names.
  Put16(header + 6, utf8 ? 0x0800 : 0);
  Put16(header + 8, compress ? 8 : 0);
  Put16(header + 10, (uint32_t)entry->dos_time);
  Put16(header + 12, (uint32_t)entry->dos_date);
  Put16(header + 26, name_length);
  const char* name_bytes = reinterpret_cast<const char*>(name.GetPtr());
  uint8_t unicode[kUnicodePathHead];
  const uint32_t extra = UnicodePathHead(name_bytes, name_length, utf8, unicode);
  Put16(header + 28, extra);
  if (!AppendHeader(header, kLocalHeaderSize, name_bytes, name_length, extra ? unicode : nullptr))
    return false;
  m_EntryBytes = 0;
  // Replaces the previous member's complete status, on which Continue would return at once.
  m_Status = ZR_ZIP_ENTRY_STARTED;
  return true;
}

bool CZR_ZIPWriter::EmitDeflated(const uint8_t* data, uint32_t size, bool stream_end) {
  // The two header bytes may be spread over several pieces, so the count still to skip is carried
  // in m_HeaderLeft.
  uint32_t skip = m_HeaderLeft < size ? m_HeaderLeft : size;
  m_HeaderLeft -= skip;
  data += skip;
  size -= skip;
  if (m_KeepTrailer) return Append(data, size);

  // Hold back the last four bytes seen, whatever the size of each piece.
  uint8_t joined[4 + kOutputSize];
  ZR_MemCopy(joined, m_Held, m_HeldCount);
  ZR_MemCopy(joined + m_HeldCount, data, size);
  uint32_t total = m_HeldCount + size;
  uint32_t keep = total < 4 ? total : 4;
  // Only what can no longer be the trailer goes out. A first piece of 10 bytes loses 2, writes 4
  // and holds 4; 3 more bytes make 7, of which 3 are written and 4 held. At the stream's end the
  // held four are the checksum.
  if (!Append(joined, total - keep)) return false;
  ZR_MemCopy(m_Held, joined + total - keep, keep);
  m_HeldCount = keep;
  if (stream_end) m_HeldCount = 0;  // the checksum trailer is dropped
  return true;
}

// On success `size` is left with the bytes not taken, 0 when all were. `finish` ends the member's
// data; the header is still to be patched by FinishEntry.
int32_t CZR_ZIPWriter::WriteEntryData(const void* data, int32_t* size, int32_t finish) {
  if (!data || !size || *size < 0) return ZR_ZIP_ERROR;
  if (m_Status == ZR_ZIP_ERROR) return ZR_ZIP_ERROR;
  CZR_ZIPEntry* entry = CurrentEntry();
  if (!entry) return Fail();
  uint32_t length = (uint32_t)*size;
  // Summed in 64 bits because the 32-bit counters would wrap. The archive's end is checked here
  // for stored data only, as the deflated length is not known yet; Append checks that piece by
  // piece.
  if ((uint64_t)entry->uncompressed_size + length >= kLimit ||
      (uint64_t)m_EntryBytes + length >= kLimit ||
      (!entry->compress && (uint64_t)m_Offset + length >= kLimit))
    return Fail();

  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  // ZIP's CRC covers the data before compression, so it is updated from the input, block by block.
  entry->crc32 = (uint32_t)crc32(entry->crc32, bytes, length);
  uint32_t consumed = length;
  uint32_t written_from = m_Offset;
  if (!entry->compress) {
    if (!Append(bytes, length)) return ZR_ZIP_ERROR;
  } else {
    if (!m_DeflateActive) return Fail();
    m_Stream.next_in = const_cast<Bytef*>(bytes);
    m_Stream.avail_in = length;
    for (;;) {
      m_Stream.next_out = m_pOutput;
      m_Stream.avail_out = kOutputSize;
      int rc = deflate(&m_Stream, finish ? Z_FINISH : Z_NO_FLUSH);
      // Z_BUF_ERROR only says that no progress was possible.
      if (rc < 0 && rc != Z_BUF_ERROR) return Fail();
      uint32_t produced = kOutputSize - m_Stream.avail_out;
      if (!EmitDeflated(m_pOutput, produced, rc == Z_STREAM_END)) return ZR_ZIP_ERROR;
      // A full output buffer may mean more is waiting inside zlib, so deflate is called again.
      // Room left over means it has given all it will for this input.
      if (rc != Z_OK || m_Stream.avail_out != 0) break;
    }
    consumed = length - m_Stream.avail_in;
  }
  // Measured by how far m_Offset moved, so stripped wrapper bytes are not counted, and held ones
  // count in the call that writes them.
  uint64_t compressed = (uint64_t)entry->compressed_size + (m_Offset - written_from);
  if (compressed >= kLimit) return Fail();
  entry->compressed_size = (uint32_t)compressed;
  entry->uncompressed_size += consumed;
  m_EntryBytes += consumed;
  *size -= (int32_t)consumed;
  m_Status = finish ? ZR_ZIP_ENTRY_COMPLETE : ZR_ZIP_BLOCK_WRITTEN;
  return m_Status;
}

// Feeds the reader's bytes in blocks of up to 32768 and can be called again after a pause, going
// on at m_EntryBytes. A member of 70000 bytes goes as 32768, 32768 and 4464, the last with the
// finish flag.
int32_t CZR_ZIPWriter::Continue(IZR_Pause* pause) {
  if (!m_pReader) return ZR_ZIP_ERROR;
  if (m_Status < 0 || m_Status >= ZR_ZIP_ENTRY_COMPLETE) return m_Status;
  uint32_t total = (uint32_t)m_pReader->GetSize();
  // An empty member still needs one pass, with a block of 0 bytes, to end its data and reach the
  // complete status.
  while (m_EntryBytes < total || total == 0) {
    // A reader that shrank to nothing while paused has no bytes left to give.
    uint32_t block = total > m_EntryBytes ? total - m_EntryBytes : 0;
    if (block > kInputSize) block = kInputSize;
    // A reader may answer false for the empty block of an empty member, so that is not taken as a
    // failure.
    if (!m_pReader->ReadBlock(m_pInput, (int64_t)m_EntryBytes, block) && total != 0)
      return Fail();
    int32_t size = (int32_t)block;
    bool last = m_EntryBytes + block >= total;
    int32_t rc = WriteEntryData(m_pInput, &size, last ? 1 : 0);
    if (rc < 0 || rc >= ZR_ZIP_ENTRY_COMPLETE) break;
    if (pause && pause->ShouldPause()) break;
  }
  return m_Status;
}

int32_t CZR_ZIPWriter::FinishEntry() {
  CZR_ZIPEntry* entry = CurrentEntry();
  if (entry && m_Status != ZR_ZIP_ERROR) {
    uint8_t sums[8];
    Put32(sums, entry->crc32);
    Put32(sums + 4, entry->compressed_size);
    uint8_t size[4];
    Put32(size, entry->uncompressed_size);
    // Within the local header the CRC is at 14, the compressed size at 18 and the uncompressed
    // size at 22. For a header at 100 the two patches cover bytes 114 to 121 and 122 to 125.
    if (PatchAt(entry->header_offset + 14, sums, 8))
      PatchAt(entry->header_offset + 22, size, 4);
  }
  EndDeflate();
  // The reader is forgotten, not released; a further Continue gives an error until AddFile sets a
  // new one.
  m_pReader = nullptr;
  return m_Status;
}

bool CZR_ZIPWriter::WriteCentralDirectory() {
  uint32_t start = m_Offset;
  int32_t count = m_Entries.GetSize();
  for (int32_t i = 0; i < count; ++i) {
    const CZR_ZIPEntry* e = static_cast<const CZR_ZIPEntry*>(m_Entries.ItemPointer(i));
    uint8_t record[kCentralRecordSize] = {};
    Put32(record, 0x02014B50);
    Put16(record + 8, e->utf8 ? 0x0800 : 0);
    Put16(record + 10, e->compress ? 8 : 0);
    Put16(record + 12, (uint32_t)e->dos_time);
    Put16(record + 14, (uint32_t)e->dos_date);
    Put32(record + 16, e->crc32);
    Put32(record + 20, e->compressed_size);
    Put32(record + 24, e->uncompressed_size);
    const uint32_t name_length = (uint32_t)e->name.GetLength();
    Put16(record + 28, name_length);
    uint8_t unicode[kUnicodePathHead];
    // Worked out again from the stored name and flag, which gives the same field as in the local
    // header.
    const uint32_t extra = UnicodePathHead(e->name.c_str(), name_length, e->utf8, unicode);
    Put16(record + 30, extra);
    Put32(record + 42, e->header_offset);
    if (!AppendHeader(record, kCentralRecordSize, e->name.c_str(), name_length,
                      extra ? unicode : nullptr))
      return false;
  }
  uint8_t end[kEndRecordSize] = {};
  Put32(end, 0x06054B50);
  // StartEntry stops at 65535 entries, so the mask loses nothing.
  Put16(end + 8, (uint32_t)count & 0xFFFF);
  Put16(end + 10, (uint32_t)count & 0xFFFF);
  // The directory's length, taken before the end record is appended. Two members with 5-byte ASCII
  // names give 2 * (46 + 5) = 102.
  Put32(end + 12, m_Offset - start);
  Put32(end + 16, start);
  return Append(end, kEndRecordSize);
}

void CZR_ZIPWriter::Finish() {
  ZR_MemFree(m_pInput, 0);
  ZR_MemFree(m_pOutput, 0);
  // Without the output buffer StartEntry refuses further members, and the null pointers keep the
  // destructor from freeing the blocks twice.
  m_pInput = m_pOutput = nullptr;
  EndDeflate();
  // A failed archive gets no directory. A failure while writing it sets ZR_ZIP_ERROR as well, so
  // the status has to be looked at after this call.
  if (m_Status != ZR_ZIP_ERROR) WriteCentralDirectory();
}
