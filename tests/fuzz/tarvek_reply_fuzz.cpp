// The service's replies: the first reply split into report id and field
// key with the form fields built from them, and an upload reply (the
// input's first byte picks the status) mapped to its message.
#include <cstddef>
#include <cstdint>

#include "apps/tarvek/report_protocol.h"
#include "apps/tarvek/tarvek_lang.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  static bool ready = [] {
    Lang_UseSettings(&kTarvekLangSettings);
    return true;
  }();
  (void)ready;
  const CZR_ByteString reply(data, static_cast<int32_t>(size));
  CZR_ByteString id, key;
  SplitSessionReply(reply, &id, &key);
  TarvekOptionsRecord options;
  options.comment = u"comment";
  options.email = u"e@example.org";
  BuildFormFieldsFrom(key, id, "02-00-5E-10-00-01", options);
  const uint32_t status = size ? (data[0] < 128 ? 200u : 300u + data[0]) : 200u;
  UploadReplyMessage(status, CZR_WideString::FromSystemCodePage(reinterpret_cast<const char*>(data),
                                                               static_cast<int32_t>(size)));
  return 0;
}
