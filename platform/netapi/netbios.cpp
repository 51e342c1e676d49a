// Netbios over the machine's network interfaces (or the test list of
// ZR_NETBIOS_ADAPTERS): each LANA is an interface with a hardware address.
#include <nb30.h>

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// An adapter's LANA number is its position in the list, not its index. One that does not answer
// still takes up a number.
struct Adapter {
  unsigned index;
  bool answers;
  UCHAR address[6];
};

bool ParseAddress(const std::string& text, UCHAR out[6]) {
  // Six pairs of digits and five separators make 17 characters. Pair i starts at i * 3 with its
  // separator just before: for i = 1 the separator is at 2 and the digits at 3 and 4, where "1A"
  // gives 26.
  if (text.size() != 17) return false;
  for (int i = 0; i < 6; ++i) {
    if (i > 0 && text[i * 3 - 1] != '-' && text[i * 3 - 1] != ':') return false;
    unsigned value = 0;
    for (int k = 0; k < 2; ++k) {
      const char c = text[i * 3 + k];
      unsigned d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return false;
      value = value * 16 + d;
    }
    out[i] = static_cast<UCHAR>(value);
  }
  return true;
}

// The adapters into `list`; false when they cannot be had (memory ran out).
bool Adapters(std::vector<Adapter>& list) {
  if (const char* setting = std::getenv("ZR_NETBIOS_ADAPTERS")) {
    std::string text = setting;
    size_t start = 0;
    // A trailing comma yields one more, empty item, which does not parse and so becomes an adapter
    // that does not answer. An empty setting yields no adapters.
    while (!text.empty() && start <= text.size()) {
      size_t comma = text.find(',', start);
      if (comma == std::string::npos) comma = text.size();
      const std::string item = text.substr(start, comma - start);
      Adapter a{static_cast<unsigned>(list.size()), false, {}};
      if (item != "-") a.answers = ParseAddress(item, a.address);
      list.push_back(a);
      start = comma + 1;
    }
    return true;
  }
  ifaddrs* all = nullptr;
  // Only a lack of memory counts as failure; after other errors the machine simply appears to have
  // no adapters.
  if (getifaddrs(&all) != 0) return errno != ENOMEM;
  for (ifaddrs* i = all; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_PACKET) continue;
    if (i->ifa_flags & IFF_LOOPBACK) continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
    if (ll->sll_halen != 6) continue;
    static const UCHAR zero[6] = {};
    if (memcmp(ll->sll_addr, zero, 6) == 0) continue;
    Adapter a{static_cast<unsigned>(ll->sll_ifindex), true, {}};
    memcpy(a.address, ll->sll_addr, 6);
    if (std::none_of(list.begin(), list.end(), [&](const Adapter& b) { return b.index == a.index; })) {
      try {
        list.push_back(a);
      } catch (const std::bad_alloc&) {
        // The system's list is freed before the exception goes on to Netbios, which reports it as
        // a lack of resources.
        freeifaddrs(all);
        throw;
      }
    }
  }
  freeifaddrs(all);
  // Sorting by interface index keeps the LANA numbers the same from call to call while the
  // interfaces do not change.
  std::sort(list.begin(), list.end(),
            [](const Adapter& a, const Adapter& b) { return a.index < b.index; });
  return true;
}

}  // namespace

UCHAR Netbios(PNCB ncb) {
  if (!ncb) return NRC_ILLCMD;
  std::vector<Adapter> adapters;
  bool listed = false;
  try {
    listed = Adapters(adapters);
  } catch (const std::bad_alloc&) {
  }
  if (!listed) {
    ncb->ncb_retcode = ncb->ncb_cmd_cplt = NRC_NORESOURCES;
    return NRC_NORESOURCES;
  }
  UCHAR result = NRC_GOODRET;
  switch (ncb->ncb_command) {
    case NCBENUM: {
      if (!ncb->ncb_buffer || ncb->ncb_length < 1) {
        result = NRC_BUFLEN;
        break;
      }
      // The first byte holds the count, so a buffer of 4 bytes has room for 3 numbers. The upper
      // limit keeps the count within that byte.
      const size_t room = std::min<size_t>(ncb->ncb_length - 1u, MAX_LANA + 1);
      const size_t count = std::min(adapters.size(), room);
      ncb->ncb_buffer[0] = static_cast<UCHAR>(count);
      for (size_t k = 0; k < count; ++k) ncb->ncb_buffer[1 + k] = static_cast<UCHAR>(k);
      break;
    }
    case NCBRESET:
      // No sessions or names are kept between calls, so a reset only checks that the number
      // exists.
      if (ncb->ncb_lana_num >= adapters.size()) result = NRC_BRIDGE;
      break;
    case NCBASTAT: {
      if (ncb->ncb_lana_num >= adapters.size()) {
        result = NRC_BRIDGE;
        break;
      }
      const Adapter& a = adapters[ncb->ncb_lana_num];
      // This is tested before the buffer, so a silent adapter times out even when the buffer is
      // too small.
      if (!a.answers) {
        result = NRC_CMDTMO;
        break;
      }
      if (!ncb->ncb_buffer || ncb->ncb_length < sizeof(ADAPTER_STATUS)) {
        result = NRC_BUFLEN;
        break;
      }
      memset(ncb->ncb_buffer, 0, ncb->ncb_length);
      // The status is built in a local and copied over, so the caller's buffer need not be aligned
      // for the structure.
      ADAPTER_STATUS status;
      memset(&status, 0, sizeof status);
      memcpy(status.adapter_address, a.address, 6);
      status.rev_major = 3;
      status.adapter_type = 0xFE;  // Ethernet
      memcpy(ncb->ncb_buffer, &status, sizeof status);
      ncb->ncb_length = sizeof status;
      break;
    }
    default:
      result = NRC_ILLCMD;
      break;
  }
  ncb->ncb_retcode = result;
  ncb->ncb_cmd_cplt = result;
  return result;
}
