// SIDs, ACLs and descriptors in their binary layouts; tokens and the
// access check against the token's identity.
#include <gtest/gtest.h>

#include <windows.h>

#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

// Owns the Administrators SID for one scope. Descriptors and their owner and group fields keep
// pointers to it, so it must outlive their use.
struct AdminSid {
  AdminSid() {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    EXPECT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                         DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &sid));
  }
  ~AdminSid() { FreeSid(sid); }
  PSID sid = nullptr;
};

class AccessCheckTest : public ::testing::Test {
 protected:
  // The overrides outlive a single check, so they are put back even after a failed assertion: -1
  // follows the process's own identity, 0 forces no error.
  void TearDown() override {
    ZRPlatform_SetTokenAdministrator(-1);
    ZRPlatform_SetAccessCheckError(0);
    RevertToSelf();
  }

  // The check of a descriptor granting read and write to Administrators,
  // run with the thread's impersonation token. Returns AccessCheck's
  // result; status and error out.
  BOOL Check(BOOL* status, DWORD* error) {
    AdminSid admins;
    // 8 bytes of ACL header, 8 of entry header and mask, then the SID: 32 bytes for a 16-byte SID.
    const DWORD acl_size = GetLengthSid(admins.sid) + 16;
    std::vector<BYTE> acl_bytes(acl_size);
    PACL acl = reinterpret_cast<PACL>(acl_bytes.data());
    // The descriptor only points to the list and the SID, so all three stay alive until
    // AccessCheck has returned.
    SECURITY_DESCRIPTOR sd;
    EXPECT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    EXPECT_TRUE(InitializeAcl(acl, acl_size, ACL_REVISION));
    EXPECT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, 3, admins.sid));
    EXPECT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE));
    EXPECT_TRUE(SetSecurityDescriptorOwner(&sd, admins.sid, FALSE));
    EXPECT_TRUE(SetSecurityDescriptorGroup(&sd, admins.sid, FALSE));
    EXPECT_TRUE(IsValidSecurityDescriptor(&sd));
    // AccessCheck accepts only an impersonation token, so the thread first takes on its own
    // process's identity and that token is then opened.
    EXPECT_TRUE(ImpersonateSelf(SecurityImpersonation));
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
    // The order is read, write, execute, all: read is bit 1, write is bit 2, and the entry's mask
    // 3 covers both.
    GENERIC_MAPPING mapping = {1, 2, 0, 3};
    PRIVILEGE_SET privileges;
    // Recognisable start values, here and in the status, show whether the call wrote its results.
    DWORD privileges_size = sizeof(privileges), granted = 0xDEAD;
    *status = 7;
    // Cleared first, and read straight after the call, so that the error is AccessCheck's and not
    // that of an earlier step or of the cleanup.
    SetLastError(0);
    const BOOL ok = AccessCheck(&sd, token, 1, &mapping, &privileges, &privileges_size, &granted,
                                status);
    *error = GetLastError();
    // The granted mask counts only when the call succeeded and access was allowed. It holds the
    // requested bit 1, not the whole 3 of the entry.
    if (ok && *status) {
      EXPECT_EQ(granted, 1u);
    }
    CloseHandle(token);
    RevertToSelf();
    return ok;
  }
};

TEST(SecurityLayout, SidAclAndEntrySizes) {
  AdminSid admins;
  EXPECT_EQ(GetLengthSid(admins.sid), 16u);
  // S-1-5-32-544: revision 1, two subauthorities, the authority 5 in six big-endian bytes, then 32
  // and 0x220 in little-endian order.
  const BYTE expected[16] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};
  EXPECT_EQ(std::memcmp(admins.sid, expected, 16), 0);
  EXPECT_EQ(sizeof(ACL), 8u);
  EXPECT_EQ(offsetof(ACCESS_ALLOWED_ACE, SidStart), 8u);

  // A list of the SID's length plus 16 bytes holds exactly one entry.
  std::vector<BYTE> bytes(64, 0xCC);
  PACL acl = reinterpret_cast<PACL>(bytes.data());
  // Only 32 of the 64 bytes are given to the list; the 0xCC fill behind them reveals any write
  // beyond its end.
  ASSERT_TRUE(InitializeAcl(acl, 32, ACL_REVISION));
  ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, 3, admins.sid));
  EXPECT_EQ(acl->AceCount, 1);
  EXPECT_EQ(bytes[8], ACCESS_ALLOWED_ACE_TYPE);
  // The entry begins at byte 8 with type and flags; its size at byte 10 is 4 + 4 + 16 = 24.
  EXPECT_EQ(bytes[10] | bytes[11] << 8, 24);
  EXPECT_EQ(bytes[12], 3);
  EXPECT_EQ(std::memcmp(&bytes[16], expected, 16), 0);
  EXPECT_EQ(bytes[32], 0xCC);  // nothing written past the list
  // 8 + 24 bytes already fill the 32, so a second entry has no room.
  EXPECT_FALSE(AddAccessAllowedAce(acl, ACL_REVISION, 3, admins.sid));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALLOTTED_SPACE_EXCEEDED));
}

TEST(Tokens, ImpersonationComesAndGoes) {
  HANDLE token = nullptr;
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));
  ASSERT_TRUE(ImpersonateSelf(SecurityImpersonation));
  ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
  // Closing the handle does not end the impersonation; only RevertToSelf takes the token off the
  // thread.
  EXPECT_TRUE(CloseHandle(token));
  ASSERT_TRUE(RevertToSelf());
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));
}

TEST_F(AccessCheckTest, FollowsTheTokensIdentity) {
  BOOL status;
  DWORD error;
  ZRPlatform_SetTokenAdministrator(1);
  ASSERT_TRUE(Check(&status, &error));
  EXPECT_TRUE(status);
  ZRPlatform_SetTokenAdministrator(0);
  // A denial is still a completed check: the call returns TRUE, while the status is FALSE and the
  // last error gives the reason.
  ASSERT_TRUE(Check(&status, &error));
  EXPECT_FALSE(status);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // By default the identity is the process's: root is an administrator.
  ZRPlatform_SetTokenAdministrator(-1);
  // Only for root is the outcome known beforehand; for other accounts it is left unchecked.
  if (geteuid() == 0) {
    ASSERT_TRUE(Check(&status, &error));
    EXPECT_TRUE(status);
  }
}

TEST_F(AccessCheckTest, FailsWithTheChosenErrorOrWithoutAnImpersonationToken) {
  BOOL status;
  DWORD error;
  ZRPlatform_SetAccessCheckError(ERROR_INVALID_SECURITY_DESCR);
  // Here the check itself fails, unlike a denial, so the status carries no verdict.
  EXPECT_FALSE(Check(&status, &error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_SECURITY_DESCR));
  // Cleared so that the next failure comes from the token alone.
  ZRPlatform_SetAccessCheckError(0);

  HANDLE process_token = nullptr;
  // A process token is a primary token, which AccessCheck must refuse even with owner and group
  // set.
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &process_token));
  SECURITY_DESCRIPTOR sd;
  AdminSid admins;
  InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
  SetSecurityDescriptorOwner(&sd, admins.sid, FALSE);
  SetSecurityDescriptorGroup(&sd, admins.sid, FALSE);
  GENERIC_MAPPING mapping = {1, 2, 0, 3};
  PRIVILEGE_SET privileges;
  DWORD size = sizeof(privileges), granted = 0;
  EXPECT_FALSE(AccessCheck(&sd, process_token, 1, &mapping, &privileges, &size, &granted, &status));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_IMPERSONATION_TOKEN));
  CloseHandle(process_token);
}

}  // namespace
