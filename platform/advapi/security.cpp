// SIDs, ACLs, security descriptors, tokens and AccessCheck.
#include <grp.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/kernel/kernel_object.h"
#include "zr_win/security.h"

namespace {

using SidBytes = std::vector<uint8_t>;

// -1 means no override, so the real user and groups decide; 0 and 1 force the answer of
// ProcessIsAdministrator.
std::atomic<int> g_admin_override{-1};
// While this is not zero, AccessCheck fails with it as the error once its pointer arguments have
// passed.
std::atomic<DWORD> g_check_error{0};

// Pseudo handles are fixed values compared directly, not entries in the handle table.
// OpenProcessToken and OpenThreadToken accept no other process or thread.
const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

// Builds the binary form of a SID: revision, sub-authority count, 6 bytes of authority, then 4
// bytes for each sub-authority. Two sub-authorities give 8 + 4 * 2 = 16 bytes.
SidBytes MakeSid(const BYTE (&authority)[6], std::initializer_list<DWORD> subs) {
  SidBytes sid(8 + 4 * subs.size());
  sid[0] = SID_REVISION;
  sid[1] = static_cast<uint8_t>(subs.size());
  memcpy(&sid[2], authority, 6);
  size_t at = 8;
  for (DWORD s : subs) {
    memcpy(&sid[at], &s, 4);
    at += 4;
  }
  return sid;
}

// The identities a caller holds, compared with the entries of an access list. AccessCheck accepts
// just tokens whose impersonation flag is set.
class Token : public ZrKernelObject {
 public:
  std::vector<SidBytes> sids;
  bool impersonation = false;
};

// Each thread has its own, empty until ImpersonateSelf is called on that thread.
thread_local std::shared_ptr<Token> t_impersonation;

bool ProcessIsAdministrator() {
  const int forced = g_admin_override.load();
  if (forced >= 0) return forced != 0;
  if (geteuid() == 0) return true;
  const char* name = getenv("ZR_ADMIN_GROUP");
  const struct group* g = getgrnam(name && *name ? name : "sudo");
  if (!g) return false;
  // The effective group is compared separately, because the system may leave it out of the list
  // getgroups returns.
  if (getegid() == g->gr_gid) return true;
  // A size of zero asks for the number of groups without storing them. If the second call fails it
  // returns -1, the loop does not run and the answer is false.
  const int n = getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  const int got = getgroups(n, groups.data());
  for (int i = 0; i < got; ++i)
    if (groups[static_cast<size_t>(i)] == g->gr_gid) return true;
  return false;
}

// Takes a snapshot: user, groups and override are read now, and a later change of them does not
// alter a token already made.
std::shared_ptr<Token> MakeProcessToken(bool impersonation) {
  static const BYTE kWorld[6] = {0, 0, 0, 0, 0, 1};
  static const BYTE kNt[6] = {0, 0, 0, 0, 0, 5};
  static const BYTE kUnixUser[6] = {0, 0, 0, 0, 0, 22};
  auto token = std::make_shared<Token>();
  token->impersonation = impersonation;
  // The user id becomes the last sub-authority: effective user 1000 gives S-1-22-1-1000.
  token->sids.push_back(MakeSid(kUnixUser, {1, static_cast<DWORD>(geteuid())}));
  token->sids.push_back(MakeSid(kWorld, {0}));
  token->sids.push_back(MakeSid(kNt, {SECURITY_AUTHENTICATED_USER_RID}));
  token->sids.push_back(MakeSid(kNt, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS}));
  if (ProcessIsAdministrator())
    token->sids.push_back(MakeSid(kNt, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS}));
  return token;
}

// Lengths are compared first, so memcmp stays within the stored SID. The caller must make sure
// that length bytes can be read at sid.
bool TokenHolds(const Token& token, const uint8_t* sid, DWORD length) {
  for (const SidBytes& s : token.sids)
    if (s.size() == length && memcmp(s.data(), sid, length) == 0) return true;
  return false;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Replaces generic rights with the specific ones the mapping gives for them, then clears the
// generic bits. AccessCheck does this to the request and to the entries, so that both are compared
// in the same bits.
ACCESS_MASK MapGeneric(ACCESS_MASK mask, const GENERIC_MAPPING& m) {
  if (mask & GENERIC_READ) mask |= m.GenericRead;
  if (mask & GENERIC_WRITE) mask |= m.GenericWrite;
  if (mask & GENERIC_EXECUTE) mask |= m.GenericExecute;
  if (mask & GENERIC_ALL) mask |= m.GenericAll;
  return mask & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
}

}  // namespace

// A negative number removes the override and a positive one counts as 1. Tokens that already exist
// keep their SIDs.
void ZRPlatform_SetTokenAdministrator(int member) { g_admin_override = member < 0 ? -1 : member != 0; }
void ZRPlatform_SetAccessCheckError(DWORD error) { g_check_error = error; }

BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD s0,
                              DWORD s1, DWORD s2, DWORD s3, DWORD s4, DWORD s5, DWORD s6,
                              DWORD s7, PSID* sid) {
  if (!authority || !sid || count > 8) return Fail(ERROR_INVALID_PARAMETER);
  const DWORD subs[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
  // Allocated with calloc to match the free in FreeSid. Just the first count sub-authorities are
  // stored: with a count of 2, s2 to s7 are ignored.
  auto* s = static_cast<uint8_t*>(calloc(1, 8 + 4u * count));
  if (!s) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  s[0] = SID_REVISION;
  s[1] = count;
  memcpy(s + 2, authority->Value, 6);
  memcpy(s + 8, subs, 4u * count);
  *sid = s;
  return TRUE;
}

// Returns null on success, as the Windows call does. It must be given memory from
// AllocateAndInitializeSid, or null.
PSID FreeSid(PSID sid) {
  free(sid);
  return nullptr;
}

BOOL IsValidSid(PSID sid) {
  const auto* s = static_cast<const uint8_t*>(sid);
  return s && s[0] == SID_REVISION && s[1] <= SID_MAX_SUB_AUTHORITIES;
}

// Trusts the count byte without checking the SID, so callers here run IsValidSid first where the
// length matters.
DWORD GetLengthSid(PSID sid) {
  return sid ? 8u + 4u * static_cast<const uint8_t*>(sid)[1] : 0u;
}

BOOL EqualSid(PSID a, PSID b) {
  if (!IsValidSid(a) || !IsValidSid(b)) return Fail(ERROR_INVALID_SID);
  const DWORD n = GetLengthSid(a);
  // Clears the last error so that a caller can tell FALSE for different SIDs from FALSE for an
  // invalid one, which leaves ERROR_INVALID_SID.
  SetLastError(ERROR_SUCCESS);
  return n == GetLengthSid(b) && memcmp(a, b, n) == 0;
}

BOOL InitializeAcl(PACL acl, DWORD length, DWORD revision) {
  // The upper limit exists because AclSize is a 16-bit field.
  if (!acl || length < sizeof(ACL) || length > 0xFFFF || revision != ACL_REVISION)
    return Fail(ERROR_INVALID_PARAMETER);
  memset(acl, 0, sizeof(ACL));
  acl->AclRevision = static_cast<BYTE>(revision);
  // Rounded down to a multiple of 4: a length of 30 gives 28 usable bytes.
  acl->AclSize = static_cast<WORD>(length & ~3u);
  return TRUE;
}

// Walks the entries; false when one does not fit the list.
template <class F>
static bool ForEachAce(const ACL* acl, F visit) {
  const auto* base = reinterpret_cast<const uint8_t*>(acl);
  size_t at = sizeof(ACL);
  for (WORD i = 0; i < acl->AceCount; ++i) {
    // The header must fit inside the list before it is read. It is then copied out, so the entry
    // needs no particular alignment.
    if (at + sizeof(ACE_HEADER) > acl->AclSize) return false;
    ACE_HEADER h;
    memcpy(&h, base + at, sizeof(h));
    // An entry smaller than its own header would make the next one overlap it, and one past
    // AclSize would lead the visitor out of the list.
    if (h.AceSize < sizeof(ACE_HEADER) || at + h.AceSize > acl->AclSize) return false;
    // A visitor that returns false ends the walk, and the result is then the same as for a
    // malformed list.
    if (!visit(h, base + at)) return false;
    at += h.AceSize;
  }
  return true;
}

// The end of the used part of the list.
static bool AclUsed(const ACL* acl, size_t* used) {
  // Adds up the sizes of the entries: two of 20 and 24 bytes end at sizeof(ACL) + 44. If the walk
  // fails, *used is the end of the last entry that fitted.
  size_t at = sizeof(ACL);
  const bool ok = ForEachAce(acl, [&](const ACE_HEADER& h, const uint8_t*) {
    at += h.AceSize;
    return true;
  });
  *used = at;
  return ok;
}

// A list without entries is valid. This sets no last error; callers choose their own.
BOOL IsValidAcl(PACL acl) {
  size_t used;
  return acl && acl->AclRevision == ACL_REVISION && acl->AclSize >= sizeof(ACL) &&
         AclUsed(acl, &used);
}

BOOL AddAccessAllowedAce(PACL acl, DWORD revision, DWORD mask, PSID sid) {
  if (!IsValidAcl(acl) || revision != ACL_REVISION) return Fail(ERROR_INVALID_ACL);
  if (!IsValidSid(sid)) return Fail(ERROR_INVALID_SID);
  size_t used;
  // The result needs no check, because IsValidAcl has just made the same walk with success.
  AclUsed(acl, &used);
  const DWORD sid_len = GetLengthSid(sid);
  // The SID starts where SidStart lies and runs beyond the declared struct, so the size is that
  // offset plus the SID's real length.
  const size_t size = offsetof(ACCESS_ALLOWED_ACE, SidStart) + sid_len;
  if (used + size > acl->AclSize) return Fail(ERROR_ALLOTTED_SPACE_EXCEEDED);
  auto* at = reinterpret_cast<uint8_t*>(acl) + used;
  ACE_HEADER h = {ACCESS_ALLOWED_ACE_TYPE, 0, static_cast<WORD>(size)};
  memcpy(at, &h, sizeof(h));
  memcpy(at + sizeof(h), &mask, 4);
  memcpy(at + offsetof(ACCESS_ALLOWED_ACE, SidStart), sid, sid_len);
  // Counted after the bytes are in place, since AceCount is what makes them part of the list.
  // Entries go at the end, and AccessCheck reads them in that order.
  ++acl->AceCount;
  return TRUE;
}

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR sd, DWORD revision) {
  if (!sd || revision != SECURITY_DESCRIPTOR_REVISION) return Fail(ERROR_INVALID_PARAMETER);
  // Zeroing leaves no owner, group or DACL. AccessCheck refuses the descriptor until owner and
  // group are set.
  memset(sd, 0, sizeof(SECURITY_DESCRIPTOR));
  static_cast<SECURITY_DESCRIPTOR*>(sd)->Revision = SECURITY_DESCRIPTOR_REVISION;
  return TRUE;
}

// Accepts descriptors that hold pointers; the self-relative form holds offsets in their place. On
// failure the last error is already set, so callers just return.
static SECURITY_DESCRIPTOR* AbsoluteDescriptor(PSECURITY_DESCRIPTOR p) {
  auto* sd = static_cast<SECURITY_DESCRIPTOR*>(p);
  if (!sd || sd->Revision != SECURITY_DESCRIPTOR_REVISION || (sd->Control & SE_SELF_RELATIVE)) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return nullptr;
  }
  return sd;
}

BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR p, BOOL present, PACL dacl, BOOL defaulted) {
  SECURITY_DESCRIPTOR* sd = AbsoluteDescriptor(p);
  if (!sd) return FALSE;
  sd->Control &= static_cast<WORD>(~(SE_DACL_PRESENT | SE_DACL_DEFAULTED));
  // Keeps the pointer, not a copy, so the list must outlive the descriptor. A missing or null DACL
  // lets AccessCheck grant the whole request, while a list without entries grants nothing.
  sd->Dacl = present ? dacl : nullptr;
  if (present) sd->Control |= SE_DACL_PRESENT;
  if (present && defaulted) sd->Control |= SE_DACL_DEFAULTED;
  return TRUE;
}

BOOL SetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR p, PSID owner, BOOL defaulted) {
  SECURITY_DESCRIPTOR* sd = AbsoluteDescriptor(p);
  if (!sd) return FALSE;
  // The caller keeps ownership of the SID. It is not checked here; IsValidSecurityDescriptor does
  // that later.
  sd->Owner = owner;
  sd->Control = static_cast<WORD>(defaulted ? sd->Control | SE_OWNER_DEFAULTED
                                            : sd->Control & ~SE_OWNER_DEFAULTED);
  return TRUE;
}

BOOL SetSecurityDescriptorGroup(PSECURITY_DESCRIPTOR p, PSID group, BOOL defaulted) {
  SECURITY_DESCRIPTOR* sd = AbsoluteDescriptor(p);
  if (!sd) return FALSE;
  sd->Group = group;
  sd->Control = static_cast<WORD>(defaulted ? sd->Control | SE_GROUP_DEFAULTED
                                            : sd->Control & ~SE_GROUP_DEFAULTED);
  return TRUE;
}

// A null owner or group passes, as does a DACL that is present but null. AccessCheck asks for
// owner and group on its own.
BOOL IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR p) {
  const SECURITY_DESCRIPTOR* sd = AbsoluteDescriptor(p);
  if (!sd) return FALSE;
  if (sd->Owner && !IsValidSid(sd->Owner)) return Fail(ERROR_INVALID_SECURITY_DESCR);
  if (sd->Group && !IsValidSid(sd->Group)) return Fail(ERROR_INVALID_SECURITY_DESCR);
  if ((sd->Control & SE_DACL_PRESENT) && sd->Dacl && !IsValidAcl(sd->Dacl))
    return Fail(ERROR_INVALID_SECURITY_DESCR);
  return TRUE;
}

HANDLE GetCurrentProcess() { return kCurrentProcess; }
HANDLE GetCurrentThread() { return kCurrentThread; }

BOOL ImpersonateSelf(SECURITY_IMPERSONATION_LEVEL level) {
  if (level < SecurityAnonymous || level > SecurityDelegation) return Fail(ERROR_INVALID_PARAMETER);
  // Replaces the thread's earlier token, if it had one. The level is checked for range but not
  // stored.
  t_impersonation = MakeProcessToken(true);
  return TRUE;
}

BOOL RevertToSelf() {
  t_impersonation.reset();
  return TRUE;
}

BOOL OpenThreadToken(HANDLE thread, DWORD, BOOL, PHANDLE token) {
  if (!token) return Fail(ERROR_INVALID_PARAMETER);
  *token = nullptr;
  if (thread != kCurrentThread) return Fail(ERROR_INVALID_HANDLE);
  // The thread has a token just between ImpersonateSelf and RevertToSelf. There is no fallback to
  // the process token.
  if (!t_impersonation) return Fail(ERROR_NO_TOKEN);
  HANDLE h = ZrKernel_Register(t_impersonation);
  if (!h) return FALSE;
  *token = h;
  return TRUE;
}

BOOL OpenProcessToken(HANDLE process, DWORD, PHANDLE token) {
  if (!token) return Fail(ERROR_INVALID_PARAMETER);
  *token = nullptr;
  if (process != kCurrentProcess) return Fail(ERROR_INVALID_HANDLE);
  // Makes a new token for each call, without the impersonation flag, so AccessCheck answers it
  // with ERROR_NO_IMPERSONATION_TOKEN.
  HANDLE h = ZrKernel_Register(MakeProcessToken(false));
  if (!h) return FALSE;
  *token = h;
  return TRUE;
}

// The return value says whether the check could be made; the verdict is in *status. A denied
// request therefore returns TRUE with *status FALSE and ERROR_ACCESS_DENIED as the last error.
BOOL AccessCheck(PSECURITY_DESCRIPTOR p, HANDLE client_token, DWORD desired,
                 PGENERIC_MAPPING mapping, PPRIVILEGE_SET privileges, LPDWORD privileges_length,
                 LPDWORD granted, LPBOOL status) {
  if (!mapping || !privileges_length || !granted || !status) return Fail(ERROR_INVALID_PARAMETER);
  if (const DWORD forced = g_check_error.load()) return Fail(forced);
  std::shared_ptr<Token> token = ZrKernel_LookupAs<Token>(client_token);
  if (!token) return FALSE;
  if (!token->impersonation) return Fail(ERROR_NO_IMPERSONATION_TOKEN);
  if (!IsValidSecurityDescriptor(p)) return FALSE;
  const auto* sd = static_cast<const SECURITY_DESCRIPTOR*>(p);
  if (!sd->Owner || !sd->Group) return Fail(ERROR_INVALID_SECURITY_DESCR);
  // The required size is handed back so that the caller can retry with a larger buffer.
  if (*privileges_length < sizeof(PRIVILEGE_SET)) {
    *privileges_length = sizeof(PRIVILEGE_SET);
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  if (privileges) privileges->PrivilegeCount = 0;

  const ACCESS_MASK wanted = MapGeneric(desired, *mapping);
  ACCESS_MASK allowed = 0;
  ACCESS_MASK denied = 0;
  if (!(sd->Control & SE_DACL_PRESENT) || !sd->Dacl) {
    allowed = wanted;
  } else {
    ForEachAce(sd->Dacl, [&](const ACE_HEADER& h, const uint8_t* ace) {
      // Such an entry is meant for child objects and does not apply to this one. Returning true
      // moves on to the next entry.
      if (h.AceFlags & INHERIT_ONLY_ACE) return true;
      if (h.AceType != ACCESS_ALLOWED_ACE_TYPE && h.AceType != ACCESS_DENIED_ACE_TYPE) return true;
      const size_t sid_at = offsetof(ACCESS_ALLOWED_ACE, SidStart);
      // The fixed 8 bytes of a SID must be present before its count byte is read to work out the
      // full length.
      if (h.AceSize < sid_at + 8) return true;
      const uint8_t* sid = ace + sid_at;
      const DWORD sid_len = 8u + 4u * sid[1];
      if (sid_at + sid_len > h.AceSize || !TokenHolds(*token, sid, sid_len)) return true;
      ACCESS_MASK mask;
      memcpy(&mask, ace + sizeof(ACE_HEADER), 4);
      mask = MapGeneric(mask, *mapping);
      // The first entry that mentions a right decides it. Deny 2 followed by allow 3 leaves
      // allowed at 1, so a request for 3 fails; in the opposite order allowed is 3 and the later
      // denial changes nothing.
      if (h.AceType == ACCESS_DENIED_ACE_TYPE)
        denied |= mask & ~allowed;
      else
        allowed |= mask & ~denied;
      return true;
    });
  }
  // Granting is all or nothing: wanting 3 with 1 allowed gives 0, not 1. A request that maps to no
  // rights is denied.
  if (wanted != 0 && (wanted & allowed) == wanted) {
    *granted = wanted;
    *status = TRUE;
  } else {
    *granted = 0;
    *status = FALSE;
    SetLastError(ERROR_ACCESS_DENIED);
  }
  return TRUE;
}
