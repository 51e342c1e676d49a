/*
 * Drives the zip writer through in-memory readers and sinks, then checks the archive bytes against
 * literal header offsets, zlib and outside tools. A test creates a writer on a sink, calls Start,
 * adds entries, calls Finish, reads GetStatus where it needs it, and calls Release last. Entries
 * come in two ways: AddFile, Continue and EndFile pull blocks from a reader, while StartEntry,
 * WriteEntryData and FinishEntry take blocks pushed by the caller. The sink and member doubles
 * keep counters and logs, so tests can also check how many writes or reads were made and where
 * they stopped.
 */
#include "apps/tarvek/zip_adapters.h"
#include "apps/tarvek/zr_zipwriter.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Reads little-endian, as zip headers are stored: bytes 50 4B 03 04 give 0x04034B50. The top byte
// is widened before its shift because a value of 0x80 or more would not fit in a signed int. There
// is no bounds check, so the caller must know that at + 3 is inside the vector.
uint32_t Get32(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}
uint32_t Get16(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8; }

// An in-memory archive sink that can be told to fail after a number of bytes.
class MemorySink final : public IZR_FileWrite {
 public:
  // Does nothing because the sinks live on the test's stack and are read after the writer is
  // released.
  void Release() override {}
  // Appending goes through the positional overload, so both kinds of write share one call count
  // and one failure limit.
  bool WriteBlock(const void* data, size_t size) override {
    return WriteBlock(data, (int64_t)bytes.size(), size);
  }
  int64_t GetSize() override { return (int64_t)bytes.size(); }
  bool Flush() override { return true; }
  bool WriteBlock(const void* data, int64_t offset, size_t size) override {
    calls++;
    // The limit is tested before anything changes, so a refused block adds to calls but not to
    // written or bytes. A block that lands exactly on fail_after is still accepted.
    if (written + size > fail_after) return false;
    written += size;
    // Discarded blocks count towards written and the limit but are not stored, so bytes does not
    // grow and GetSize does not see them.
    if (discard) return true;
    // Grows only when the block passes the current end; a block at an earlier offset overwrites in
    // place.
    if ((size_t)offset + size > bytes.size()) bytes.resize(offset + size);
    if (size) memcpy(bytes.data() + offset, data, size);
    return true;
  }
  Bytes bytes;
  uint64_t written = 0;
  uint64_t fail_after = ~0ull;
  bool discard = false;
  int calls = 0;
};

// A member held in memory that records the blocks asked of it.
class MemoryMember final : public IZR_FileRead {
 public:
  // The default of -1 reports the real length of the data. Any other size lets GetSize disagree
  // with what can be read, as in a member that claims 4 GiB but holds one byte.
  explicit MemoryMember(Bytes data, int64_t reported_size = -1)
      : data_(std::move(data)), size_(reported_size < 0 ? (int64_t)data_.size() : reported_size) {}
  void Release() override {}
  bool IsEOF() override { return false; }
  int64_t GetPosition() override { return 0; }
  // The sequential and range calls are stubs; member data is delivered only by the ReadBlock
  // overload that takes an offset.
  size_t ReadBlock(void*, size_t) override { return 0; }
  int64_t GetSize() override { return size_; }
  bool SetRange(int64_t, int64_t) override { return false; }
  void ClearRange() override {}
  bool ReadBlock(void* buffer, int64_t offset, size_t size) override {
    // Logged before the range check, so requests that are then refused show up in reads too.
    reads.push_back(size);
    if (offset < 0 || (uint64_t)offset + size > data_.size()) return false;
    if (size) memcpy(buffer, data_.data() + offset, size);
    return true;
  }
  std::vector<size_t> reads;
  // Changes only what GetSize answers; the data stays readable, so bytes taken past the new size
  // would show up in the archive.
  void SetReportedSize(int64_t size) { size_ = size; }

 private:
  // Must stay declared before size_: members are initialised in declaration order, and the
  // constructor takes the size from data_ after the argument has been moved into it.
  Bytes data_;
  int64_t size_;
};

// Asks for a pause from the nth poll on: 1 pauses at the first poll, 3 lets two polls pass. It
// keeps asking afterwards because left goes on falling.
struct PauseAfter final : IZR_Pause {
  int left;
  explicit PauseAfter(int n) : left(n) {}
  int ShouldPause() override { return --left <= 0; }
};

// The mt19937 sequence is fixed by the C++ standard, so a seed gives the same bytes on each run.
// The data hardly compresses, which keeps deflated output near the input size.
Bytes Random(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = (uint8_t)rng();
  return b;
}

// Repeats a few words so that deflate has matches to find. The seed is fixed, so a shorter text is
// a prefix of a longer one, and the resize may cut the last word short.
Bytes TextLike(size_t n) {
  static const char* words[] = {"crash ", "report ", "module ", "0x7FFE1234 ", "thread\r\n"};
  Bytes b;
  std::mt19937 rng(7);
  while (b.size() < n) {
    const char* w = words[rng() % 5];
    b.insert(b.end(), w, w + strlen(w));
  }
  b.resize(n);
  return b;
}

// Writes one archive of the given members into the sink.
int32_t WriteArchive(IZR_FileWrite* sink, const std::vector<std::pair<std::string, Bytes>>& members,
                     int32_t keep_trailer = 1) {
  IZR_ZIPWriter* writer = IZR_ZIPWriter::Create(sink);
  EXPECT_TRUE(writer->Start());
  writer->SetKeepZlibTrailer(keep_trailer);
  for (const auto& m : members) {
    MemoryMember reader(m.second);
    bool utf8 = false;
    // The loop variable is unsigned because a plain char can be signed, and then no byte would
    // compare as 0x80 or more.
    for (unsigned char c : m.first) utf8 |= c >= 0x80;
    EXPECT_TRUE(writer->AddFile(CZR_ByteStringView(m.first.c_str()), &reader, 1, utf8, nullptr));
    EXPECT_EQ(writer->Continue(nullptr), ZR_ZIP_ENTRY_COMPLETE);
    EXPECT_EQ(writer->EndFile(), ZR_ZIP_ENTRY_COMPLETE);
  }
  writer->Finish();
  // Read after Finish, so that a failure in the central directory counts, and before Release,
  // after which the writer must not be used.
  int32_t status = writer->GetStatus();
  writer->Release();
  return status;
}

// Inflates a raw deflate stream that must end exactly at the end of data.
Bytes InflateRaw(const uint8_t* data, size_t size, bool* exact) {
  z_stream s{};
  // Negative window bits make zlib expect bare deflate data with a 32 KiB window, without a zlib
  // header or checksum.
  inflateInit2(&s, -15);
  Bytes out(1 << 16);
  Bytes result;
  s.next_in = const_cast<uint8_t*>(data);
  s.avail_in = (uInt)size;
  int rc;
  // Each pass drains up to 64 KiB of output. Truncated input ends the loop with an error code
  // instead of Z_STREAM_END, and surplus input leaves avail_in above zero; either way exact
  // becomes false.
  do {
    s.next_out = out.data();
    s.avail_out = (uInt)out.size();
    rc = inflate(&s, Z_NO_FLUSH);
    result.insert(result.end(), out.data(), out.data() + (out.size() - s.avail_out));
  } while (rc == Z_OK);
  *exact = rc == Z_STREAM_END && s.avail_in == 0;
  inflateEnd(&s);
  return result;
}

std::string TempDir() {
  // A writable array, since mkdtemp replaces the X characters in place; the result is copied into
  // the returned string before the array goes away.
  char tmpl[] = "/tmp/zr_zip_XXXXXX";
  return mkdtemp(tmpl);
}

int Shell(const std::string& cmd) { return system(cmd.c_str()); }

}  // namespace

TEST(ZipWriter, DosTimeAndDate) {
  // Starting from -1 shows that the call with a null time really writes the zeros.
  int32_t t = -1, d = -1;
  ZR_ZIPDosTime(nullptr, &t, &d);
  EXPECT_EQ(t, 0);
  EXPECT_EQ(d, 0);
  // The third field is the day of the week, so this is 30 June 2014, 12:34:56. Time packs as 12 <<
  // 11 | 34 << 5 | 56 / 2 = 0x645C, with seconds in steps of two; date packs as (2014 - 1980) << 9
  // | 6 << 5 | 30 = 0x44DE.
  SYSTEMTIME st{2014, 6, 1, 30, 12, 34, 56, 0};
  ZR_ZIPDosTime(&st, &t, &d);
  EXPECT_EQ(t, 0x645C);
  EXPECT_EQ(d, 0x44DE);
}

TEST(ZipWriter, EmptyMemberLayout) {
  MemorySink sink;
  ASSERT_EQ(WriteArchive(&sink, {{"CRASH.DMP", {}}}), ZR_ZIP_ENTRY_COMPLETE);
  const Bytes& b = sink.bytes;
  // Local header and name, data, central record and name, end record: 39 + 6 + 55 + 22 = 122
  // bytes. Checking the size first keeps the fixed offsets below inside the vector.
  ASSERT_EQ(b.size(), 30u + 9 + 6 + 46 + 9 + 22);
  EXPECT_EQ(Get32(b, 0), 0x04034B50u);
  EXPECT_EQ(Get16(b, 8), 8u);         // deflated
  EXPECT_EQ(Get32(b, 14), 0u);        // CRC-32 of nothing
  EXPECT_EQ(Get32(b, 18), 6u);        // empty deflate block + checksum trailer
  EXPECT_EQ(Get32(b, 22), 0u);
  const Bytes data(b.begin() + 39, b.begin() + 45);
  // 03 00 is a final deflate block with no content; the other four bytes are the Adler-32 of no
  // data, which is 1, stored big-endian.
  EXPECT_EQ(data, (Bytes{0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
  // Central directory right after the data, then the end record.
  size_t cd = 30 + 9 + 6;
  EXPECT_EQ(Get32(b, cd), 0x02014B50u);
  EXPECT_EQ(Get32(b, cd + 20), 6u);
  EXPECT_EQ(Get32(b, cd + 42), 0u);
  size_t end = cd + 46 + 9;
  EXPECT_EQ(Get32(b, end), 0x06054B50u);
  EXPECT_EQ(Get16(b, end + 10), 1u);
  EXPECT_EQ(Get32(b, end + 12), 55u);
  EXPECT_EQ(Get32(b, end + 16), cd);
}

TEST(ZipWriter, Utf8FlagInBothHeaders) {
  MemorySink sink;
  ASSERT_EQ(WriteArchive(&sink, {{"CRASHLOG.TXT", TextLike(100)}}), ZR_ZIP_ENTRY_COMPLETE);
  MemorySink sink2;
  IZR_ZIPWriter* w = IZR_ZIPWriter::Create(&sink2);
  ASSERT_TRUE(w->Start());
  MemoryMember m(TextLike(10));
  ASSERT_TRUE(w->AddFile(CZR_ByteStringView("CRASHLOG.TXT"), &m, 1, 1, nullptr));
  w->Continue(nullptr);
  w->EndFile();
  w->Finish();
  w->Release();
  const Bytes& b = sink2.bytes;
  // Bit 11 of the flags marks a UTF-8 name. The name is plain ASCII in both archives, so the flag
  // follows the AddFile argument and not the name's bytes.
  EXPECT_EQ(Get16(b, 6), 0x0800u);
  // With no archive comment the end record is the last 22 bytes, and its field at offset 16 holds
  // the start of the central directory.
  size_t cd = Get32(b, b.size() - 22 + 16);
  EXPECT_EQ(Get16(b, cd + 8), 0x0800u);
  EXPECT_EQ(Get16(sink.bytes, 6), 0u);
}

TEST(ZipWriter, ReadsInBlocksAndFinishesOnTheLast) {
  MemorySink sink;
  IZR_ZIPWriter* w = IZR_ZIPWriter::Create(&sink);
  ASSERT_TRUE(w->Start());
  MemoryMember m(Random(100000, 1));
  ASSERT_TRUE(w->AddFile(CZR_ByteStringView("a.bin"), &m, 1, 0, nullptr));
  EXPECT_EQ(w->Continue(nullptr), ZR_ZIP_ENTRY_COMPLETE);
  // Three full blocks make 98304 bytes, leaving 1696. There is no fifth, empty read to discover
  // the end.
  EXPECT_EQ(m.reads, (std::vector<size_t>{32768, 32768, 32768, 1696}));
  w->EndFile();
  w->Finish();
  w->Release();
}

TEST(ZipWriter, PauseStopsBetweenBlocksAndContinueResumes) {
  MemorySink sink;
  IZR_ZIPWriter* w = IZR_ZIPWriter::Create(&sink);
  ASSERT_TRUE(w->Start());
  Bytes data = TextLike(100000);
  MemoryMember m(data);
  ASSERT_TRUE(w->AddFile(CZR_ByteStringView("t.txt"), &m, 1, 0, nullptr));
  PauseAfter pause(1);
  EXPECT_EQ(w->Continue(&pause), ZR_ZIP_BLOCK_WRITTEN);
  EXPECT_EQ(m.reads.size(), 1u);
  EXPECT_EQ(w->Continue(nullptr), ZR_ZIP_ENTRY_COMPLETE);
  // Four reads in total for 100000 bytes means the resumed call went on from the second block and
  // did not read the first again.
  EXPECT_EQ(m.reads.size(), 4u);
  w->EndFile();
  w->Finish();
  EXPECT_EQ(w->GetStatus(), ZR_ZIP_ENTRY_COMPLETE);
  w->Release();
  bool exact = false;
  uint32_t csize = Get32(sink.bytes, 18);
  // The data starts at 30 + 5 for the name t.txt. The trailer setting is left at its default here,
  // which keeps the four checksum bytes, so they are taken off before inflating.
  Bytes out = InflateRaw(sink.bytes.data() + 35, csize - 4, &exact);
  EXPECT_TRUE(exact);
  EXPECT_EQ(out, data);
}

// The entry's bytes are the raw deflate stream (plus the checksum trailer
// when kept), whatever the sizes of the blocks fed to the writer.
TEST(ZipWriter, EntryBytesDoNotDependOnBlocking) {
  Bytes data = TextLike(70000);
  for (int32_t keep : {0, 1}) {
    Bytes reference;
    // The whole input in one call comes first and becomes the reference. A step of 4096 makes 17
    // full blocks and a last one of 368 bytes.
    for (size_t step : {size_t(70000), size_t(1), size_t(3), size_t(4096)}) {
      MemorySink sink;
      IZR_ZIPWriter* w = IZR_ZIPWriter::Create(&sink);
      ASSERT_TRUE(w->Start());
      w->SetKeepZlibTrailer(keep);
      ASSERT_TRUE(w->StartEntry(CZR_ByteStringView("x"), 1, 0, nullptr));
      for (size_t at = 0; at < data.size(); at += step) {
        size_t n = std::min(step, data.size() - at);
        // Passed by address: it goes in as the block length and must come back as 0.
        int32_t size = (int32_t)n;
        bool last = at + n == data.size();
        ASSERT_EQ(w->WriteEntryData(data.data() + at, &size, last), last ? 100 : 20);
        EXPECT_EQ(size, 0);
      }
      EXPECT_EQ(w->FinishEntry(), 100);
      w->Finish();
      w->Release();
      uint32_t csize = Get32(sink.bytes, 18);
      Bytes entry(sink.bytes.begin() + 31, sink.bytes.begin() + 31 + csize);
      bool exact = false;
      Bytes out = InflateRaw(entry.data(), entry.size() - (keep ? 4 : 0), &exact);
      EXPECT_TRUE(exact) << "keep " << keep << " step " << step;
      EXPECT_EQ(out, data);
      if (keep) {
        // The trailer is big-endian while Get32 reads little-endian, so the expected Adler-32 is
        // byte-swapped before comparing.
        EXPECT_EQ(Get32(Bytes(entry.end() - 4, entry.end()), 0),
                  __builtin_bswap32((uint32_t)adler32(1, data.data(), (uInt)data.size())));
      }
      if (reference.empty()) reference = entry;
      EXPECT_EQ(entry, reference) << "keep " << keep << " step " << step;
    }
  }
}

// A member that reports size 0 after a pause ends its entry with the bytes
// already written; nothing stale from the input buffer is added.
TEST(ZipWriter, MemberEmptiedDuringAPauseEndsTheEntry) {
  MemorySink sink;
  IZR_ZIPWriter* w = IZR_ZIPWriter::Create(&sink);
  ASSERT_TRUE(w->Start());
  Bytes data = Random(0x10000, 8);
  MemoryMember m(data);
  ASSERT_TRUE(w->AddFile(CZR_ByteStringView("s"), &m, 0, 0, nullptr));
  PauseAfter pause(1);
  EXPECT_EQ(w->Continue(&pause), ZR_ZIP_BLOCK_WRITTEN);
  m.SetReportedSize(0);
  EXPECT_EQ(w->Continue(nullptr), ZR_ZIP_ENTRY_COMPLETE);
  w->EndFile();
  w->Finish();
  EXPECT_EQ(w->GetStatus(), ZR_ZIP_ENTRY_COMPLETE);
  w->Release();
  // Only the first 0x8000 of the 0x10000 bytes were read before the pause, so the checksum and
  // both sizes must cover just that half.
  EXPECT_EQ(Get32(sink.bytes, 14), (uint32_t)crc32(0, data.data(), 0x8000));
  EXPECT_EQ(Get32(sink.bytes, 18), 0x8000u);
  EXPECT_EQ(Get32(sink.bytes, 22), 0x8000u);
  // 31 is the local header plus a one-byte name, 47 the central record plus the name, and 22 the
  // end record.
  ASSERT_EQ(sink.bytes.size(), 31u + 0x8000 + 47 + 22);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 0x8000, sink.bytes.begin() + 31));
}

TEST(ZipWriter, StoredEntry) {
  MemorySink sink;
  IZR_ZIPWriter* w = IZR_ZIPWriter::Create(&sink);
  ASSERT_TRUE(w->Start());
  Bytes data = Random(5000, 3);
  MemoryMember m(data);
  ASSERT_TRUE(w->AddFile(CZR_ByteStringView("s"), &m, 0, 0, nullptr));
  EXPECT_EQ(w->Continue(nullptr), 100);
  w->EndFile();
  w->Finish();
  w->Release();
  EXPECT_EQ(Get16(sink.bytes, 8), 0u);
  // A stored entry's size equals its input even though the trailer setting is untouched: no
  // checksum bytes are appended to stored data.
  EXPECT_EQ(Get32(sink.bytes, 18), 5000u);
  EXPECT_EQ(Get32(sink.bytes, 14), (uint32_t)crc32(0, data.data(), 5000));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), sink.bytes.begin() + 31));
}

TEST(ZipWriter, RefusesBadArguments) {
  MemorySink sink;
  IZR_ZIPWriter* w = IZR_ZIPWriter::Create(&sink);
  ASSERT_TRUE(w->Start());
  MemoryMember m(Bytes(10));
  EXPECT_FALSE(w->AddFile(CZR_ByteStringView("a"), nullptr, 1, 0, nullptr));
  EXPECT_FALSE(w->AddFile(CZR_ByteStringView(""), &m, 1, 0, nullptr));
  EXPECT_EQ(w->Continue(nullptr), -1);  // no reader
  // Starting an entry still works after the refusals above, so a bad argument must not put the
  // writer into its lasting failed state.
  ASSERT_TRUE(w->StartEntry(CZR_ByteStringView("a"), 1, 0, nullptr));
  int32_t size = -1;
  EXPECT_EQ(w->WriteEntryData("x", &size, 0), -1);
  EXPECT_EQ(w->WriteEntryData(nullptr, &size, 0), -1);
  EXPECT_EQ(w->WriteEntryData("x", nullptr, 0), -1);
  w->FinishEntry();
  w->Finish();
  w->Release();
}

TEST(ZipWriter, FailedWriteIsReportedAndSticks) {
  // The local header and name take 37 bytes, so 0 and 20 fail inside them, 40 fails just after,
  // and the larger limits fail in the data. The random input stays well above 60000 bytes when
  // deflated, so even the last limit is reached.
  for (uint64_t fail_after : {0ull, 20ull, 40ull, 1000ull, 60000ull}) {
    MemorySink sink;
    sink.fail_after = fail_after;
    IZR_ZIPWriter* w = IZR_ZIPWriter::Create(&sink);
    ASSERT_TRUE(w->Start());
    MemoryMember m(Random(100000, 5));
    bool added = w->AddFile(CZR_ByteStringView("big.bin"), &m, 1, 0, nullptr);
    // Either result of AddFile is accepted, as the header may already have been refused; what must
    // hold is the final status.
    if (added) w->Continue(nullptr);
    w->EndFile();
    int calls = sink.calls;
    w->Finish();
    EXPECT_EQ(w->GetStatus(), -1) << fail_after;
    EXPECT_LE(sink.calls, calls + 1) << "writes go on after a failure";
    MemoryMember m2(Bytes(3));
    EXPECT_FALSE(w->AddFile(CZR_ByteStringView("more"), &m2, 1, 0, nullptr));
    w->Release();
  }
  // A failure in the central directory alone.
  MemorySink sink;
  MemoryMember m(Bytes(10, 'a'));
  IZR_ZIPWriter* w = IZR_ZIPWriter::Create(&sink);
  ASSERT_TRUE(w->Start());
  ASSERT_TRUE(w->AddFile(CZR_ByteStringView("a"), &m, 1, 0, nullptr));
  ASSERT_EQ(w->Continue(nullptr), 100);
  ASSERT_EQ(w->EndFile(), 100);
  // Ten more bytes cannot hold the 47-byte central record, so the entry itself is complete and the
  // failure falls in Finish.
  sink.fail_after = sink.written + 10;
  w->Finish();
  EXPECT_EQ(w->GetStatus(), -1);
  w->Release();
}

TEST(ZipWriter, SizesNeverWrap) {
  MemorySink sink;
  sink.discard = true;
  IZR_ZIPWriter* w = IZR_ZIPWriter::Create(&sink);
  ASSERT_TRUE(w->Start());
  // One more than a 32-bit size field can hold. AddFile must refuse it from the reported size
  // alone, without marking the archive as failed.
  MemoryMember huge(Bytes(1), 0x100000000ll);
  EXPECT_FALSE(w->AddFile(CZR_ByteStringView("huge"), &huge, 1, 0, nullptr));
  EXPECT_NE(w->GetStatus(), -1);

  // Stored data past 4 GiB in total: the call that would wrap the offset
  // fails before it writes anything.
  const size_t chunk = 0x7FFFFFFF;
  // A read-only anonymous mapping gives almost 2 GiB of zeros without a buffer having to be
  // filled.
  void* zeros = mmap(nullptr, chunk, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  ASSERT_NE(zeros, MAP_FAILED);
  ASSERT_TRUE(w->StartEntry(CZR_ByteStringView("zeros"), 0, 0, nullptr));
  int32_t size = (int32_t)chunk;
  EXPECT_EQ(w->WriteEntryData(zeros, &size, 0), 20);
  EXPECT_EQ(size, 0);
  // The archive is now 35 + 0x7FFFFFFF bytes long; another 0x7FFFFFFF - 33
  // bytes would make it exactly 4 GiB.
  uint64_t before = sink.written;
  // 2147483682 bytes so far plus 2147483614 gives 4294967296, the first total that no longer fits
  // in 32 bits.
  size = (int32_t)(chunk - 33);
  EXPECT_EQ(w->WriteEntryData(zeros, &size, 1), -1);
  EXPECT_EQ(sink.written, before);
  EXPECT_EQ(w->GetStatus(), -1);
  munmap(zeros, chunk);
  w->FinishEntry();
  w->Finish();
  EXPECT_EQ(w->GetStatus(), -1);
  w->Release();
}

// The end record holds 16-bit entry counts: the entry after the 65,535th is
// refused, and the archive stays whole with the entries it has.
TEST(ZipWriter, EntryCountStopsAtTheEndRecordLimit) {
  MemorySink sink;
  IZR_ZIPWriter* w = IZR_ZIPWriter::Create(&sink);
  ASSERT_TRUE(w->Start());
  for (int i = 0; i < 0xFFFF; ++i) {
    ASSERT_TRUE(w->StartEntry(CZR_ByteStringView("e"), 0, 0, nullptr)) << i;
    ASSERT_NE(w->FinishEntry(), -1) << i;
  }
  // The refusal must leave the status good, unlike a failed write, so that Finish can still write
  // a valid directory.
  EXPECT_FALSE(w->StartEntry(CZR_ByteStringView("e"), 0, 0, nullptr));
  MemoryMember m(Bytes(3));
  EXPECT_FALSE(w->AddFile(CZR_ByteStringView("more"), &m, 1, 0, nullptr));
  w->Finish();
  EXPECT_NE(w->GetStatus(), -1);
  w->Release();
  const Bytes& b = sink.bytes;
  // Stored entries without data are just headers and a one-byte name: 30 + 1 bytes locally and 46
  // + 1 in the directory. With the end record that makes 2031585 + 3080145 + 22 = 5111752 bytes.
  const size_t locals = size_t(0xFFFF) * 31, central = size_t(0xFFFF) * 47;
  ASSERT_EQ(b.size(), locals + central + 22);
  const size_t end = locals + central;
  EXPECT_EQ(Get32(b, end), 0x06054B50u);
  EXPECT_EQ(Get16(b, end + 8), 0xFFFFu);
  EXPECT_EQ(Get16(b, end + 10), 0xFFFFu);
  EXPECT_EQ(Get32(b, end + 12), central);
  EXPECT_EQ(Get32(b, end + 16), locals);
}

// Archives written to real files through the adapters verify with Info-ZIP's
// unzip and extract to the same bytes with Python's zipfile.
TEST(ZipWriter, ArchivesVerifyWithUnzipAndPython) {
  std::string dir = TempDir();
  std::vector<std::pair<std::string, Bytes>> members = {
      {"empty.txt", {}},
      {"few.txt", Bytes{'a', 'b', 'c'}},
      {"CRASHLOG.TXT", TextLike(100000)},
      {"random.bin", Random(100000, 9)},
      {"CRASH.DMP", Random(3 << 20, 11)},
      {"text_big.log", TextLike(5 << 20)},
      {"r\xC3\xA9sum\xC3\xA9_\xE6\x97\xA5\xE6\x9C\xAC.txt", TextLike(1234)},
  };
  // Members go through real files and CZR_FileRead.
  std::u16string archive_path;
  // Widening char by char is right only because the path is plain ASCII.
  for (char c : dir + "/CrashReport.zip") archive_path += (char16_t)c;
  CZIP_FileWrite* sink = new CZIP_FileWrite(CZR_WideString(archive_path.c_str()));
  ASSERT_TRUE(sink->IsOpened());
  IZR_ZIPWriter* w = IZR_ZIPWriter::Create(sink);
  ASSERT_TRUE(w->Start());
  int index = 0;
  for (const auto& m : members) {
    std::string path = dir + "/member" + std::to_string(index++);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // reader opens it.
    std::ofstream(path, std::ios::binary).write((const char*)m.second.data(), m.second.size());
    std::u16string wpath(path.begin(), path.end());
    CZR_FileRead* reader = new CZR_FileRead(CZR_WideString(wpath.c_str()));
    ASSERT_TRUE(reader->IsOpened());
    // Only the last member's name contains this byte, so it alone is flagged as UTF-8; without the
    // flag Python would decode the name differently and the name check would fail.
    bool utf8 = m.first.find('\xC3') != std::string::npos;
    ASSERT_TRUE(w->AddFile(CZR_ByteStringView(m.first.c_str()), reader, 1, utf8, nullptr));
    EXPECT_EQ(w->Continue(nullptr), 100);
    EXPECT_EQ(w->EndFile(), 100);
    reader->Release();
    delete reader;
  }
  w->Finish();
  EXPECT_EQ(w->GetStatus(), 100);
  w->Release();
  int64_t size = sink->GetSize();
  sink->Release();
  // Opened at the end, so tellg gives the file's size on disk to compare with what the sink
  // reported.
  std::ifstream in(dir + "/CrashReport.zip", std::ios::binary | std::ios::ate);
  EXPECT_EQ((int64_t)in.tellg(), size);

  EXPECT_EQ(Shell("unzip -tq " + dir + "/CrashReport.zip > " + dir + "/unzip.log 2>&1"), 0)
      << "unzip -t failed";
  // Python extracts each member; compare with the member files.
  std::string script = dir + "/check.py";
  // The arguments are the archive, the directory and the expected names in order. Members are
  // matched by index to member0, member1 and so on, because the files on disk do not carry the
  // archive names.
  std::ofstream(script) << "import sys, zipfile\n"
                           "z = zipfile.ZipFile(sys.argv[1])\n"
                           "assert z.testzip() is None\n"
                           "names = sys.argv[3:]\n"
                           "infos = z.infolist()\n"
                           "assert [i.filename for i in infos] == names, [i.filename for i in infos]\n"
                           "for n, info in enumerate(infos):\n"
                           "    want = open(sys.argv[2] + '/member%d' % n, 'rb').read()\n"
                           "    assert z.read(info) == want, info.filename\n";
  std::string cmd = "python3 -W error " + script + " " + dir + "/CrashReport.zip " + dir;
  // Single quotes keep the shell from touching the names, which works as long as no member name
  // contains a quote itself.
  for (const auto& m : members) cmd += " '" + m.first + "'";
  EXPECT_EQ(Shell(cmd), 0);
  Shell("rm -rf " + dir);
}
