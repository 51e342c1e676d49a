// The stream interfaces through which the core reads and writes bytes, and
// the factories of the foundation's file and memory streams.
//
// Stream objects are reference counted (1 at creation): Release gives a
// reference up, IZR_FileStream::Retain adds one. Every operation of the
// foundation's streams holds the stream's own lock, so one stream may be
// shared between threads. Nothing throws: failures are reported as null,
// false or 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/foundation/zr_memory.h"

// Sequential reading.
class IZR_StreamRead {
 public:
  virtual void Release() = 0;
  // The position is at or past the size.
  virtual bool IsEOF() = 0;
  // The current position, relative to the window's start when a read window
  // is set.
  virtual int64_t GetPosition() = 0;
  // Reads up to size bytes at the current position and advances; the count.
  virtual size_t ReadBlock(void* buffer, size_t size) = 0;

 protected:
  ~IZR_StreamRead() = default;
};

// Random-access reading with 64-bit sizes and offsets.
class IZR_FileRead : public IZR_StreamRead {
 public:
  using IZR_StreamRead::ReadBlock;

  // The size, or the window's size when a window is set.
  virtual int64_t GetSize() = 0;
  // Restricts reading to a window of the data; false (nothing changed) when
  // the window does not lie inside the data.
  virtual bool SetRange(int64_t offset, int64_t size) = 0;
  virtual void ClearRange() = 0;
  // Reads size bytes at an offset (inside the window when set); true only
  // when every byte asked for was read.
  virtual bool ReadBlock(void* buffer, int64_t offset, size_t size) = 0;

 protected:
  ~IZR_FileRead() = default;
};

// Sequential writing.
class IZR_StreamWrite {
 public:
  virtual void Release() = 0;
  // Appends.
  virtual bool WriteBlock(const void* data, size_t size) = 0;

 protected:
  ~IZR_StreamWrite() = default;
};

// Random-access writing.
class IZR_FileWrite : public IZR_StreamWrite {
 public:
  using IZR_StreamWrite::WriteBlock;

  // Appends: writes at GetSize.
  bool WriteBlock(const void* data, size_t size) override {
    return WriteBlock(data, GetSize(), size);
  }
  virtual int64_t GetSize() = 0;
  virtual bool Flush() = 0;
  virtual bool WriteBlock(const void* data, int64_t offset, size_t size) = 0;

 protected:
  ~IZR_FileWrite() = default;
};

// A stream that reads and writes.
class IZR_FileStream : public IZR_FileRead, public IZR_FileWrite {
 public:
  using IZR_FileRead::ReadBlock;
  using IZR_FileWrite::WriteBlock;

  // One Release and one GetSize serve both sides.
  void Release() override = 0;
  int64_t GetSize() override = 0;
  // Adds a reference; returns the stream.
  virtual IZR_FileStream* Retain() = 0;

 protected:
  ~IZR_FileStream() = default;
};

// A growable stream in memory: one contiguous buffer that is reallocated as
// it grows, or blocks of the grow size that never move.
class IZR_MemoryStream : public IZR_FileStream {
 public:
  virtual bool IsContiguous() = 0;
  // Sets the grow size (at least 4096); a contiguous stream without a buffer
  // also gets an initial one.
  virtual void Reserve(size_t initialSize, size_t growSize) = 0;
  // The first (or only) block; null when there is none.
  virtual uint8_t* GetBuffer() = 0;
  // Contiguous streams only: the buffer becomes the content. A buffer the
  // stream owned before is not freed: take it first (GetBuffer, DetachBuffer).
  virtual void AttachBuffer(uint8_t* buffer, size_t size, bool takeOver) = 0;
  // Contiguous streams only: the stream forgets its buffer (the caller, who
  // took it with GetBuffer, owns it) and becomes empty and blocked.
  virtual void DetachBuffer() = 0;

 protected:
  ~IZR_MemoryStream() = default;
};

// Block-wise reading: the reader consumes whole blocks.
class IZR_BufferRead : public IZR_StreamRead {
 public:
  // Moves to the next block (with restart: the first); false when there is
  // no more data.
  virtual bool ReadNextBlock(bool restart = false) = 0;
  virtual const uint8_t* GetBlockBuffer() = 0;
  virtual size_t GetBlockSize() = 0;
  virtual int64_t GetBlockOffset() = 0;

 protected:
  ~IZR_BufferRead() = default;
};

// File streams. Paths are Windows paths (wide: UTF-16; bytes: the ANSI code
// page). A non-null allocator allocates the stream and its file access
// object. Reading opens an existing file; writing creates or truncates.
IZR_FileRead* ZR_CreateFileRead(const char* path, ZR_Allocator* allocator = nullptr);
IZR_FileRead* ZR_CreateFileRead(const char16_t* path, ZR_Allocator* allocator = nullptr);
IZR_FileWrite* ZR_CreateFileWrite(const char* path, ZR_Allocator* allocator = nullptr);
IZR_FileWrite* ZR_CreateFileWrite(const char16_t* path, ZR_Allocator* allocator = nullptr);

// An empty memory stream.
IZR_MemoryStream* ZR_CreateMemoryStream(bool contiguous = false,
                                        ZR_Allocator* allocator = nullptr);
// A contiguous memory stream over a buffer: the buffer is its content; with
// takeOver the stream owns it (and frees it through the allocator).
IZR_MemoryStream* ZR_CreateMemoryStream(uint8_t* buffer, size_t size, bool takeOver = false,
                                        ZR_Allocator* allocator = nullptr);
