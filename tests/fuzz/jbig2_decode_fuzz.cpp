// JBIG2 decoding through the module: each input as a whole file, as a file
// decoded progressively with a pause at every check, and without its file
// header as an embedded stream into a 256 x 256 buffer. Each decode may hold
// 512 KiB and do 2^18 units of work (2^16 for the embedded stream; a unit is
// a pixel decoded, copied or composed): a bound on fuzzing time, not a limit
// of the module. A scanned page's seed comes cut to its first rows, which
// take every path the whole page takes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/codecs/jbig2/jbig2_codec.h"
#include "core/foundation/zr_memory.h"
#include "core/foundation/zr_stream.h"

namespace {

class BytesFile final : public IZR_FileRead {
 public:
  BytesFile(const uint8_t* data, size_t size) : m_pData(data), m_nSize(size) {}
  void Release() override {}
  bool IsEOF() override { return m_nPos >= m_nSize; }
  int64_t GetPosition() override { return int64_t(m_nPos); }
  size_t ReadBlock(void* buffer, size_t size) override {
    const size_t n = size < m_nSize - m_nPos ? size : m_nSize - m_nPos;
    if (n) memcpy(buffer, m_pData + m_nPos, n);
    m_nPos += n;
    return n;
  }
  int64_t GetSize() override { return int64_t(m_nSize); }
  bool SetRange(int64_t, int64_t) override { return false; }
  void ClearRange() override {}
  bool ReadBlock(void* buffer, int64_t offset, size_t size) override {
    if (offset < 0 || uint64_t(offset) > m_nSize || size > m_nSize - size_t(offset)) return false;
    if (size) memcpy(buffer, m_pData + offset, size);
    return true;
  }

 private:
  const uint8_t* m_pData;
  size_t m_nSize;
  size_t m_nPos = 0;
};

class EveryCheck final : public IZR_Pause {
 public:
  int ShouldPause() override { return 1; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CCodec_Jbig2Module* module = new CCodec_Jbig2Module;
  const uint64_t memory = uint64_t(512) << 10;
  module->SetDecodeLimits(memory, uint64_t(1) << 18);
  uint32_t width, height, pitch;
  uint8_t* pixels = nullptr;
  {
    BytesFile file(data, size);
    if (module->DecodeFile(&file, &width, &height, &pitch, &pixels, nullptr)) ZR_MemFree(pixels, 0);
  }
  {
    BytesFile file(data, size);
    EveryCheck pause;
    CCodec_Jbig2Job* job = module->CreateContext();
    pixels = nullptr;
    int status =
        module->StartDecodeFile(job, &file, &width, &height, &pitch, &pixels, &pause, nullptr);
    while (status == 3) status = module->ContinueDecode(job, &pause);
    if (status == 4) {
      uint8_t *pageless, *all;
      uint32_t pagelessSize, allSize;
      module->GetSegmentData(job, &pageless, &pagelessSize, &all, &allSize);
      ZR_MemFree(pageless, 0);
      ZR_MemFree(all, 0);
      ZR_MemFree(pixels, 0);
    }
    module->DestroyContext(job);
  }
  if (size > 9) {
    // The embedded stream is an input's bytes read out of step: it reaches
    // its paths on a quarter of the work.
    module->SetDecodeLimits(memory, uint64_t(1) << 16);
    std::vector<uint8_t> buffer(256 * 32);
    module->Decode(256, 256, data + 9, uint32_t(size - 9), nullptr, 0, buffer.data(), 32, nullptr);
  }
  return 0;
}
