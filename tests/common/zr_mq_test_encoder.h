// The software-convention MQ encoder (INITENC, ENCODE with CODEMPS and
// CODELPS, RENORME, BYTEOUT, FLUSH) over a state table the test gives, for
// tests that make arithmetic-coded data for the MQ decoders.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace zr_test {

struct MqTableRow {
  uint32_t qe;
  unsigned nmps, nlps, sw;
};

// One context: its state index and its more probable symbol.
struct MqContext {
  unsigned state = 0;
  unsigned mps = 0;
};

class MqTestEncoder {
 public:
  explicit MqTestEncoder(std::vector<MqTableRow> table) : m_Table(std::move(table)) {}

  void Encode(int d, MqContext& cx) {
    const uint32_t qe = m_Table[cx.state].qe;
    m_A -= qe;
    if (unsigned(d) == cx.mps) {  // CODEMPS
      if (m_A & 0x8000) {
        m_C += qe;
        return;
      }
      if (m_A < qe)
        m_A = qe;
      else
        m_C += qe;
      cx.state = m_Table[cx.state].nmps;
    } else {  // CODELPS
      if (m_A < qe)
        m_C += qe;
      else
        m_A = qe;
      if (m_Table[cx.state].sw) cx.mps = 1 - cx.mps;
      cx.state = m_Table[cx.state].nlps;
    }
    do {  // RENORME
      m_A <<= 1;
      m_C <<= 1;
      if (--m_CT == 0) ByteOut();
    } while (!(m_A & 0x8000));
  }

  // FLUSH; the bytes written, without the one before the start.
  std::vector<uint8_t> Flush() {
    const uint32_t temp = m_C + m_A;  // SETBITS
    m_C |= 0xFFFF;
    if (m_C >= temp) m_C -= 0x8000;
    m_C <<= m_CT;
    ByteOut();
    m_C <<= m_CT;
    ByteOut();
    return std::vector<uint8_t>(m_Out.begin() + 1, m_Out.end());
  }

 private:
  void ByteOut() {
    if (m_Out.back() == 0xFF) {
      m_Out.push_back(uint8_t(m_C >> 20));
      m_C &= 0xFFFFF;
      m_CT = 7;
    } else if (m_C < 0x8000000) {
      m_Out.push_back(uint8_t(m_C >> 19));
      m_C &= 0x7FFFF;
      m_CT = 8;
    } else {
      ++m_Out.back();
      if (m_Out.back() == 0xFF) {
        m_C &= 0x7FFFFFF;
        m_Out.push_back(uint8_t(m_C >> 20));
        m_C &= 0xFFFFF;
        m_CT = 7;
      } else {
        m_Out.push_back(uint8_t(m_C >> 19));
        m_C &= 0x7FFFF;
        m_CT = 8;
      }
    }
  }

  std::vector<MqTableRow> m_Table;
  uint32_t m_A = 0x8000, m_C = 0;
  int m_CT = 12;
  std::vector<uint8_t> m_Out{0};  // the byte before the start
};

}  // namespace zr_test
