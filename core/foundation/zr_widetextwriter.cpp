// The parts of the UTF-16 writer that deal in wide-string views.
#include "core/foundation/zr_buffer.h"
#include "core/foundation/zr_widestring.h"

CZR_WideTextWriter& CZR_WideTextWriter::operator<<(const CZR_WideStringView& text) {
  // Units become bytes in 64 bits, so a large length cannot wrap: 1073741824 units give 2147483648
  // bytes, above INT32_MAX, and nothing is appended, just as for an empty view.
  const int64_t bytes = static_cast<int64_t>(text.GetLength()) * 2;
  if (bytes > 0 && bytes <= INT32_MAX) Append(text.GetPtr(), static_cast<int>(bytes));
  return *this;
}

CZR_WideStringView CZR_WideTextWriter::GetWideView() const {
  return CZR_WideStringView(GetUnits(), GetLength());
}

void CZR_WideTextWriter::CopyToAllocated(CZR_AllocatedWideString& dest) const {
  dest.Set(GetWideView(), m_pAllocator);
}
