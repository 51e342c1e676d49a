/*
 * Tells whether the current user counts as a member of the Administrators group, by asking Windows
 * for access to a made-up security descriptor that grants it to that group alone.
 * IsUserAdministrator impersonates first because AccessCheck accepts only an impersonation token,
 * then builds the group's SID and hands both to CheckToken. A failure on the way gives false.
 */
#include <cstdio>

#include "core/foundation/zr_memory.h"
#include "desktop/ui/ui_utils.h"

namespace {

constexpr DWORD kAccessRead = 1;
constexpr DWORD kAccessWrite = 2;

// Opens the thread's token, or the process's when the thread has none.
bool OpenToken(HANDLE* token) {
  if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, token)) return true;
  if (GetLastError() != ERROR_NO_TOKEN) return false;
  return OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token) != FALSE;
}

bool CheckToken(HANDLE token, PSID admins) {
  // 16 bytes are the 8-byte ACL header plus the ACE's 4-byte header and 4-byte mask. The two-part
  // administrators SID adds 16, giving 32.
  const DWORD acl_size = GetLengthSid(admins) + 16;
  auto* sd = static_cast<SECURITY_DESCRIPTOR*>(ZR_MemAlloc(1, sizeof(SECURITY_DESCRIPTOR), 0));
  auto* dacl = static_cast<ACL*>(ZR_MemAlloc(1, acl_size, 0));
  bool member = false;
  // AccessCheck needs an owner and a group as well as the DACL. The descriptor only points at
  // dacl, so both must outlive the check.
  if (sd && dacl && InitializeSecurityDescriptor(sd, SECURITY_DESCRIPTOR_REVISION) &&
      InitializeAcl(dacl, acl_size, ACL_REVISION) &&
      AddAccessAllowedAce(dacl, ACL_REVISION, kAccessRead | kAccessWrite, admins) &&
      SetSecurityDescriptorDacl(sd, TRUE, dacl, FALSE) &&
      SetSecurityDescriptorGroup(sd, admins, FALSE) &&
      SetSecurityDescriptorOwner(sd, admins, FALSE) && IsValidSecurityDescriptor(sd)) {
    GENERIC_MAPPING mapping = {kAccessRead, kAccessWrite, 0, kAccessRead | kAccessWrite};
    PRIVILEGE_SET privileges;
    DWORD privileges_size = sizeof(privileges);
    DWORD granted = 0;
    BOOL status = FALSE;
    // The return value says that the check ran; the verdict is in status.
    if (AccessCheck(sd, token, kAccessRead, &mapping, &privileges, &privileges_size, &granted,
                    &status)) {
      member = status != FALSE;
    } else {
      printf("AccessCheck() failed with error %lu\n", static_cast<unsigned long>(GetLastError()));
      fflush(stdout);
    }
  }
  ZR_MemFree(dacl, 0);
  ZR_MemFree(sd, 0);
  return member;
}

}  // namespace

bool IsUserAdministrator() {
  ImpersonateSelf(SecurityImpersonation);
  HANDLE token = nullptr;
  bool member = false;
  if (OpenToken(&token)) {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID admins = nullptr;
    if (AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0,
                                 0, 0, 0, 0, 0, &admins)) {
      member = CheckToken(token, admins);
      FreeSid(admins);
    }
    CloseHandle(token);
  }
  // The impersonation ends on every path, not only after a passed check.
  RevertToSelf();
  return member;
}
