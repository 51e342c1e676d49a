// The memory stream: one contiguous buffer, or blocks of the grow size.
#include <algorithm>
#include <new>

#include "core/foundation/zr_stream_p.h"
#include "core/foundation/zr_array.h"
#include "core/foundation/zr_lock.h"
#include "core/foundation/zr_stream.h"

namespace {

// Owned alone means a list of blocks, both flags mean one buffer of the stream's own, and
// contiguous alone means a buffer borrowed from the caller.
enum : uint32_t {
  kModeContiguous = 0x1,  // one buffer, reallocated as it grows
  kModeOwned = 0x2,       // the blocks belong to the stream
};

// Sizes and offsets of a memory stream are 32-bit.
constexpr uint64_t kMaxStreamSize = 0xFFFFFFFFu;
constexpr uint64_t kMinGrowSize = 4096;

// Content sits in m_Blocks, and the mode decides how an offset maps to memory. Reads and writes
// check their range, writes grow the capacity first, and ForEachPiece does the copying. Public
// methods call one another while holding m_Lock, so the lock must let the same thread take it
// again.
class CZR_MemoryStream final : public IZR_MemoryStream, public CZR_Object {
 public:
  CZR_MemoryStream(bool contiguous, ZR_Allocator* allocator)
      : m_Blocks(allocator),
        m_pAllocator(allocator),
        m_dwMode(contiguous ? (kModeContiguous | kModeOwned) : kModeOwned) {}

  // Over a caller's buffer (size at most kMaxStreamSize); false when the
  // block list cannot be had.
  bool InitBuffer(uint8_t* buffer, size_t size, bool takeOver) {
    // The mode is set even for a null buffer, which leaves an empty contiguous stream. The sizes
    // are set only once the buffer is in the list, so a failure leaves them at zero.
    m_dwMode = takeOver ? (kModeContiguous | kModeOwned) : kModeContiguous;
    if (!buffer) return true;
    if (!m_Blocks.Add(buffer)) return false;
    m_nSize = m_nCapacity = size;
    return true;
  }

  ~CZR_MemoryStream() {
    // A borrowed buffer is left to its caller.
    if (m_dwMode & kModeOwned) {
      for (int i = 0; i < m_Blocks.GetSize(); ++i) FreeMemory(m_Blocks.GetAt(i));
    }
  }
  CZR_MemoryStream(const CZR_MemoryStream&) = delete;
  CZR_MemoryStream& operator=(const CZR_MemoryStream&) = delete;

  void Release() override { ZR_ReleaseStream(this, m_Lock, m_nRefs, m_pAllocator); }

  IZR_FileStream* Retain() override {
    ZR_RetainStream(m_Lock, m_nRefs);
    return this;
  }

  int64_t GetSize() override {
    CZR_ScopedLock lock(m_Lock);
    return static_cast<int64_t>(m_bWindow ? m_nWindowSize : m_nSize);
  }

  int64_t GetPosition() override {
    CZR_ScopedLock lock(m_Lock);
    int64_t position = static_cast<int64_t>(m_nPosition);
    // m_nPosition is always an offset in the whole stream; only the reported value is relative to
    // the window.
    return m_bWindow ? position - static_cast<int64_t>(m_nWindowOffset) : position;
  }

  bool IsEOF() override {
    CZR_ScopedLock lock(m_Lock);
    // The lock is held across both calls so that the window cannot change between them. Both
    // values are relative to the same start.
    return GetPosition() >= GetSize();
  }

  bool SetRange(int64_t offset, int64_t size) override {
    CZR_ScopedLock lock(m_Lock);
    if (offset < 0 || size < 0) return false;
    uint64_t off = static_cast<uint64_t>(offset), len = static_cast<uint64_t>(size);
    // Testing the length first keeps the subtraction from wrapping. With 100 bytes of content,
    // offset 90 and length 20 fail because 90 > 80.
    if (len > m_nSize || off > m_nSize - len) return false;
    m_bWindow = true;
    m_nWindowOffset = off;
    m_nWindowSize = len;
    // Sequential reading starts at the window's first byte.
    m_nPosition = off;
    return true;
  }

  void ClearRange() override {
    CZR_ScopedLock lock(m_Lock);
    // The position stays where it was in the whole stream.
    m_bWindow = false;
  }

  bool ReadBlock(void* buffer, int64_t offset, size_t size) override {
    CZR_ScopedLock lock(m_Lock);
    if (!buffer || !size || offset < 0) return false;
    uint64_t off = static_cast<uint64_t>(offset);
    if (m_bWindow) off += m_nWindowOffset;  // both below 2^63 + 2^32: no overflow
    // All or nothing: a range that passes the end of the content copies no bytes and leaves the
    // position alone.
    if (size > m_nSize || off > m_nSize - size) return false;
    CopyOut(static_cast<uint8_t*>(buffer), off, size);
    m_nPosition = off + size;
    return true;
  }

  size_t ReadBlock(void* buffer, size_t size) override {
    CZR_ScopedLock lock(m_Lock);
    if (!buffer || m_nPosition >= m_nSize) return 0;
    // This form shortens the request to what is left, first of the content and then of the window.
    // At position 25, in a window of 10 bytes from offset 20, a request for 100 bytes gives 5.
    uint64_t n = std::min<uint64_t>(size, m_nSize - m_nPosition);
    if (m_bWindow) {
      uint64_t end = m_nWindowOffset + m_nWindowSize;
      // Needed before end - m_nPosition, which would wrap for a position past the window.
      if (m_nPosition >= end) return 0;
      n = std::min(n, end - m_nPosition);
    }
    CopyOut(static_cast<uint8_t*>(buffer), m_nPosition, n);
    m_nPosition += n;
    return static_cast<size_t>(n);
  }

  bool WriteBlock(const void* data, int64_t offset, size_t size) override {
    CZR_ScopedLock lock(m_Lock);
    if (!data || !size || offset < 0) return false;
    uint64_t off = static_cast<uint64_t>(offset);
    if (m_bWindow) off += m_nWindowOffset;
    // Bounds the end of the write to 32 bits before any memory is asked for.
    if (size > kMaxStreamSize || off > kMaxStreamSize - size) return false;
    uint64_t end = off + size;
    if (m_dwMode & kModeContiguous) {
      if (end > m_nCapacity && !GrowContiguous(end)) return false;
    } else {
      if (!GrowBlocks(end)) return false;
    }
    // Runs only after growth has succeeded, so the whole range lies inside the capacity.
    CopyIn(static_cast<const uint8_t*>(data), off, size);
    m_nPosition = end;
    // Overwriting earlier bytes must not shorten the content. A write that starts past the old end
    // leaves a gap, which reads as zeros because growth clears new memory.
    m_nSize = std::max(m_nSize, end);
    return true;
  }

  bool WriteBlock(const void* data, size_t size) override {
    CZR_ScopedLock lock(m_Lock);
    // Appends rather than writing at the current position. With a window set, GetSize is the
    // window's length, so the data goes right behind the window.
    return WriteBlock(data, GetSize(), size);
  }

  bool Flush() override { return true; }

  bool IsContiguous() override {
    CZR_ScopedLock lock(m_Lock);
    return (m_dwMode & kModeContiguous) != 0;
  }

  void Reserve(size_t initialSize, size_t growSize) override {
    CZR_ScopedLock lock(m_Lock);
    // The lower bound also keeps the grow size from being 0, since it is used as a divisor.
    uint64_t grow = std::min<uint64_t>(std::max<uint64_t>(growSize, kMinGrowSize), kMaxStreamSize);
    if (m_dwMode & kModeContiguous) {
      if (m_Blocks.GetSize() == 0) {
        // The first buffer; the capacity stays, so the first write sizes it.
        void* block = AllocMemory(std::max<uint64_t>(initialSize, kMinGrowSize));
        if (block && !m_Blocks.Add(block)) {
          FreeMemory(block);
        }
      }
      m_nGrowSize = grow;
    } else if (m_Blocks.GetSize() == 0) {
      // In block mode the grow size is the size of each block, and offsets are divided by it, so
      // it may change only while there are no blocks.
      m_nGrowSize = grow;
    }
  }

  uint8_t* GetBuffer() override {
    CZR_ScopedLock lock(m_Lock);
    // In block mode this is just the first block, not the whole content. In contiguous mode a
    // later write may move the buffer, so the pointer should be fetched again after writing.
    return m_Blocks.GetSize() ? static_cast<uint8_t*>(m_Blocks.GetAt(0)) : nullptr;
  }

  void AttachBuffer(uint8_t* buffer, size_t size, bool takeOver) override {
    CZR_ScopedLock lock(m_Lock);
    if (!(m_dwMode & kModeContiguous) || size > kMaxStreamSize) return;
    m_Blocks.RemoveAll();
    // Position, sizes and window described the former buffer and must not outlive it.
    m_nPosition = m_nSize = m_nCapacity = 0;
    m_bWindow = false;
    m_dwMode = takeOver ? (kModeContiguous | kModeOwned) : kModeContiguous;
    // If the list cannot take the buffer, the stream stays empty and holds no pointer to it.
    if (buffer && m_Blocks.Add(buffer)) m_nSize = m_nCapacity = size;
  }

  void DetachBuffer() override {
    CZR_ScopedLock lock(m_Lock);
    if (!(m_dwMode & kModeContiguous)) return;
    m_Blocks.RemoveAll();
    m_nPosition = m_nSize = m_nCapacity = 0;
    m_bWindow = false;
    // The stream becomes an empty block-mode one: later writes go to blocks of its own, and
    // AttachBuffer no longer has any effect. A caller that wants the buffer must get its pointer
    // before this call.
    m_dwMode = kModeOwned;
  }

 private:
  void* AllocMemory(uint64_t size) {
    // Checked before the cast, which would cut a 64-bit size short where size_t is 32 bits.
    return size > SIZE_MAX ? nullptr : ZR_AllocWith(static_cast<size_t>(size), m_pAllocator);
  }
  void* ReallocMemory(void* p, uint64_t size) {
    return size > SIZE_MAX ? nullptr
                           : ZR_ReallocWith(p, static_cast<size_t>(size), m_pAllocator);
  }
  void FreeMemory(void* p) { ZR_FreeWith(p, m_pAllocator); }

  // Raises the capacity of the one buffer to hold `end` bytes. A buffer the
  // stream does not own is copied into one of its own, never reallocated. On
  // failure the content stays as it was.
  bool GrowContiguous(uint64_t end) {
    // Rounds up to a multiple of the grow size: 70000 bytes with a grow size of 65536 give 131072.
    // When rounding would pass the 32-bit limit, the exact size is used.
    uint64_t capacity = (end + m_nGrowSize - 1) / m_nGrowSize * m_nGrowSize;
    if (capacity > kMaxStreamSize) capacity = end;
    uint8_t* old = m_Blocks.GetSize() ? static_cast<uint8_t*>(m_Blocks.GetAt(0)) : nullptr;
    void* block;
    if (old && (m_dwMode & kModeOwned)) {
      block = ReallocMemory(old, capacity);
      if (!block) return false;
      // The old pointer may be invalid after the reallocation, so the list is updated at once.
      m_Blocks.SetAt(0, block);
      // Bytes never written read as zeros.
      ZR_MemSet(static_cast<uint8_t*>(block) + m_nCapacity, 0,
                static_cast<size_t>(capacity - m_nCapacity));
    } else {
      block = AllocMemory(capacity);
      if (!block) return false;
      // Only m_nSize bytes are copied from the old buffer, so clearing starts there and not at the
      // old capacity.
      ZR_MemSet(static_cast<uint8_t*>(block) + m_nSize, 0,
                static_cast<size_t>(capacity - m_nSize));
      if (old) {
        ZR_MemCopy(block, old, static_cast<size_t>(m_nSize));
        m_Blocks.SetAt(0, block);
      } else if (!m_Blocks.Add(block)) {
        // No list holds the new block yet, so it must be released here.
        FreeMemory(block);
        return false;
      }
      // The buffer is now the stream's own, to be reallocated by later growth and freed by the
      // destructor.
      m_dwMode |= kModeOwned;
    }
    m_nCapacity = capacity;
    return true;
  }

  // Adds blocks until the capacity holds `end` bytes. Blocks added before a
  // failure stay (and count in the capacity); the size is not touched.
  bool GrowBlocks(uint64_t end) {
    // Blocks all have the same size. For an end of 150000 and a grow size of 65536, three blocks
    // give a capacity of 196608.
    while (m_nCapacity < end) {
      void* block = AllocMemory(m_nGrowSize);
      if (!block) return false;
      ZR_MemSet(block, 0, static_cast<size_t>(m_nGrowSize));
      if (!m_Blocks.Add(block)) {
        FreeMemory(block);
        return false;
      }
      // Raised only once the block is in the list, so the capacity never covers memory that cannot
      // be reached.
      m_nCapacity += m_nGrowSize;
    }
    return true;
  }

  // Copies between the content and a caller's buffer; the range lies inside
  // the capacity.
  template <typename Copy>
  void ForEachPiece(uint64_t offset, uint64_t size, Copy copy) {
    if (m_dwMode & kModeContiguous) {
      copy(static_cast<uint8_t*>(m_Blocks.GetAt(0)) + offset, 0, size);
      return;
    }
    uint64_t done = 0;
    while (done < size) {
      uint64_t at = offset + done;
      uint64_t index = at / m_nGrowSize, within = at % m_nGrowSize;
      // A piece ends at the block's end or the range's end, whichever comes first. With blocks of
      // 65536, 10 bytes at offset 65530 split into 6 bytes of block 0 and 4 of block 1.
      uint64_t n = std::min(size - done, m_nGrowSize - within);
      copy(static_cast<uint8_t*>(m_Blocks.GetAt(static_cast<int>(index))) + within, done, n);
      done += n;
    }
  }
  void CopyOut(uint8_t* out, uint64_t offset, uint64_t size) {
    ForEachPiece(offset, size, [out](uint8_t* block, uint64_t done, uint64_t n) {
      ZR_MemCopy(out + done, block, static_cast<size_t>(n));
    });
  }
  void CopyIn(const uint8_t* in, uint64_t offset, uint64_t size) {
    ForEachPiece(offset, size, [in](uint8_t* block, uint64_t done, uint64_t n) {
      ZR_MemCopy(block, in + done, static_cast<size_t>(n));
    });
  }

  CZR_Mutex m_Lock;
  CZR_PointerArray m_Blocks;
  ZR_Allocator* m_pAllocator;
  // The creator holds the first reference.
  int32_t m_nRefs = 1;
  uint64_t m_nCapacity = 0;  // sizes and offsets stay within kMaxStreamSize
  uint64_t m_nSize = 0;
  uint64_t m_nPosition = 0;
  uint64_t m_nGrowSize = 0x10000;
  uint32_t m_dwMode;
  bool m_bWindow = false;
  uint64_t m_nWindowOffset = 0;
  uint64_t m_nWindowSize = 0;
};

CZR_MemoryStream* NewMemoryStream(bool contiguous, ZR_Allocator* allocator) {
  // The allocator is passed twice: once to place the object, once as the constructor argument used
  // for its blocks.
  return ZR_NewWith<CZR_MemoryStream>(allocator, contiguous, allocator);
}

}  // namespace

IZR_MemoryStream* ZR_CreateMemoryStream(bool contiguous, ZR_Allocator* allocator) {
  return NewMemoryStream(contiguous, allocator);
}

IZR_MemoryStream* ZR_CreateMemoryStream(uint8_t* buffer, size_t size, bool takeOver,
                                        ZR_Allocator* allocator) {
  // A null buffer is accepted only with size 0. The limit is tested here because InitBuffer does
  // not test it.
  if (size > kMaxStreamSize || (size && !buffer)) return nullptr;
  CZR_MemoryStream* stream = NewMemoryStream(true, allocator);
  if (!stream) return nullptr;
  if (!stream->InitBuffer(buffer, size, takeOver)) {
    stream->DetachBuffer();  // the caller keeps the buffer
    stream->Release();
    return nullptr;
  }
  return stream;
}
