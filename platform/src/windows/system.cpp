// UTF-8/UTF-16 by hand (the system's converters differ in what they make of invalid input), SIDs
// and the owner-only DACL.
#include "system.hpp"

#include <aclapi.h>
#include <sddl.h>

#include "base/utf8.hpp"

namespace platform::windows {
namespace {

// Stands for whatever cannot be converted, in both directions. It lies below 0x10000, so it fits
// one UTF-16 unit and the casts lose nothing.
constexpr char32_t kReplacement = 0xFFFD;

// Expects a checked character: no surrogate, at most U+10FFFF. U+1F600 less 0x10000 is 0xF600; its
// upper ten bits 0x3D give 0xD83D and its lower ten 0x200 give 0xDE00.
void append_utf16(std::wstring& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<wchar_t>(c));
  } else {
    c -= 0x10000;
    out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
  }
}

bool is_high(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

std::wstring to_wide(std::string_view utf8) {
  std::wstring out;
  // Enough for any input: a sequence of one to three bytes gives one unit, four bytes give two,
  // and an invalid byte gives one.
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    // The lead byte's high bits tell the length. Zero marks a byte that cannot start a character,
    // such as a continuation byte (0x80 to 0xBF) or 0xF8 and above.
    int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    // A sequence cut off by the end of the text is invalid; this also keeps the loop below from
    // reading past the end.
    bool valid = length > 0 && i + static_cast<std::size_t>(length) <= utf8.size();
    for (int k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]);
      if ((next & 0xC0) != 0x80) valid = false;
      c = (c << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are no characters.
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // For example, 0xC0 0x80 decodes to 0, below the 0x80 that two bytes must reach, and is
    // refused. `valid` is tested first, so the table is read only for lengths 1 to 4.
    if (valid && (c < kSmallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) valid = false;
    // Only one byte is skipped, so a good character right after a broken sequence survives: E2 82
    // 41 gives two replacements and then "A".
    if (!valid) {
      out.push_back(static_cast<wchar_t>(kReplacement));
      ++i;
      continue;
    }
    append_utf16(out, c);
    i += static_cast<std::size_t>(length);
  }
  return out;
}

std::string to_utf8(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const wchar_t c = wide[i];
    // Only a high half directly followed by a low one forms a character. A lone half becomes
    // U+FFFD, so such text does not come back unchanged through to_wide.
    if (is_high(c) && i + 1 < wide.size() && is_low(wide[i + 1])) {
      // The reverse of append_utf16: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      base::append_utf8(out, 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (static_cast<char32_t>(wide[i + 1]) - 0xDC00));
      ++i;
    } else if (is_high(c) || is_low(c)) {
      base::append_utf8(out, kReplacement);
    } else {
      base::append_utf8(out, static_cast<char32_t>(c));
    }
  }
  return out;
}

// Replaces unpaired surrogates in place, one unit for one, and leaves valid pairs alone. A path
// changed this way no longer names the same file, so it is for showing and not for opening.
std::filesystem::path shown_path(std::wstring wide) {
  for (std::size_t i = 0; i < wide.size(); ++i) {
    if (is_high(wide[i]) && i + 1 < wide.size() && is_low(wide[i + 1])) {
      // Steps over the low half too; otherwise the next round would take it for a lone one.
      ++i;
    } else if (is_high(wide[i]) || is_low(wide[i])) {
      wide[i] = static_cast<wchar_t>(kReplacement);
    }
  }
  return std::filesystem::path(std::move(wide));
}

tl::expected<Sid, std::string> token_user(HANDLE token) {
  // The first call has no buffer and is meant to fail; it only fills in the size needed. A size
  // still at zero means a real error.
  DWORD size = 0;
  (void)::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return last_error();
  std::vector<std::uint8_t> buffer(size);
  if (!::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return last_error();
  // This points into `buffer`, which goes away on return, so the SID's bytes are copied into a Sid
  // that owns them.
  const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  Sid copy;
  copy.bytes.resize(::GetLengthSid(sid));
  if (!::CopySid(static_cast<DWORD>(copy.bytes.size()), copy.get(), sid)) return last_error();
  return copy;
}

namespace {

tl::expected<Sid, std::string> read_current_user_sid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return last_error();
  auto sid = token_user(token);
  ::CloseHandle(token);
  // By now an error is already held as text, so closing the token cannot replace it.
  return sid;
}

}  // namespace

tl::expected<Sid, std::string> current_user_sid() {
  // A process's token user never changes: read once (each read is two calls to the system,
  // made at every pipe connection's peer check and every private file).
  static const tl::expected<Sid, std::string> first = read_current_user_sid();
  // A failed first read stays in the static for good, so later calls try again instead of
  // repeating the old error.
  if (first) return first;
  return read_current_user_sid();
}

tl::expected<std::string, std::string> sid_text(PSID sid) {
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return last_error();
  // Copied before the system's string is released with LocalFree.
  std::string utf8 = to_utf8(text);
  ::LocalFree(text);
  return utf8;
}

namespace {

// The one entry: all rights for the user, passed on to what is made inside a folder.
tl::expected<std::vector<std::uint8_t>, std::string> private_acl(const Sid& user, bool container) {
  // ACCESS_ALLOWED_ACE already includes the first four bytes of the SID, so this is four bytes
  // more than needed: 8 + 12 + 28 = 48 for a 28-byte SID, where 44 would do.
  const DWORD size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(user.get());
  std::vector<std::uint8_t> acl(size);
  if (!::InitializeAcl(reinterpret_cast<ACL*>(acl.data()), size, ACL_REVISION)) return last_error();
  // The two flags pass the entry on to files and to subfolders; a plain file has nothing to pass
  // it on to.
  const DWORD inheritance = container ? (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) : 0;
  if (!::AddAccessAllowedAceEx(reinterpret_cast<ACL*>(acl.data()), ACL_REVISION, inheritance, FILE_ALL_ACCESS,
                               user.get()))
    return last_error();
  return acl;
}

}  // namespace

tl::expected<PrivateSecurity, std::string> private_security(bool container) {
  auto user = current_user_sid();
  if (!user) return tl::unexpected(std::move(user.error()));
  auto acl = private_acl(*user, container);
  if (!acl) return tl::unexpected(std::move(acl.error()));
  // This absolute form only points at `user` and `acl`, so both must stay alive until
  // MakeSelfRelativeSD has copied them into one block the caller can keep.
  SECURITY_DESCRIPTOR absolute{};
  if (!::InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION)) return last_error();
  // The TRUE says that a DACL is present; without one, the descriptor would grant everyone full
  // access.
  if (!::SetSecurityDescriptorDacl(&absolute, TRUE, reinterpret_cast<ACL*>(acl->data()), FALSE)) return last_error();
  if (!::SetSecurityDescriptorOwner(&absolute, user->get(), FALSE)) return last_error();
  // Protected means that inheritable entries of the parent folder are not merged in beside the
  // single one.
  if (!::SetSecurityDescriptorControl(&absolute, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) return last_error();
  // As in token_user, the first call only asks for the size.
  DWORD size = 0;
  (void)::MakeSelfRelativeSD(&absolute, nullptr, &size);
  PrivateSecurity security;
  security.descriptor.resize(size);
  if (!::MakeSelfRelativeSD(&absolute, security.descriptor.data(), &size)) return last_error();
  return security;
}

// The handle must allow both reading and changing the DACL, since the result is read back. The
// owner stays as it is, unlike in a descriptor from private_security.
tl::expected<void, std::string> make_private(HANDLE file, bool container) {
  auto user = current_user_sid();
  if (!user) return tl::unexpected(std::move(user.error()));
  auto acl = private_acl(*user, container);
  if (!acl) return tl::unexpected(std::move(acl.error()));
  const DWORD error = ::SetSecurityInfo(file, SE_FILE_OBJECT,
                                        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                        nullptr, reinterpret_cast<ACL*>(acl->data()), nullptr);
  if (error != ERROR_SUCCESS) return os_error(error);
  // Success is believed only after reading the entries back; if that reading fails, the second way
  // is tried as well.
  if (auto now = is_private(file); now && *now) return {};
  // Wine answers success and keeps the old entries; the descriptor set as a whole takes (its
  // own control, SE_DACL_PROTECTED, drops what the file inherited).
  auto security = private_security(container);
  if (!security) return tl::unexpected(std::move(security.error()));
  // Only the DACL is taken from the descriptor; its owner is ignored.
  if (!::SetKernelObjectSecurity(file, DACL_SECURITY_INFORMATION, security->descriptor.data())) return last_error();
  return {};
}

tl::expected<bool, std::string> is_private(HANDLE file) {
  // `dacl` will point into `descriptor`, so the descriptor is freed only after the last entry has
  // been looked at.
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = ::GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                        nullptr, &descriptor);
  if (error != ERROR_SUCCESS) return os_error(error);
  auto user = current_user_sid();
  // The system's own account may hold an entry too (Wine lists one on every file).
  SID_IDENTIFIER_AUTHORITY nt_authority = SECURITY_NT_AUTHORITY;
  // Stays null if the SID cannot be made; then entries of the user alone are accepted.
  PSID system_account = nullptr;
  (void)::AllocateAndInitializeSid(&nt_authority, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system_account);
  // A missing DACL lets everyone in and an empty one lets nobody in; neither counts as private.
  bool only_user = user && dacl != nullptr && dacl->AceCount > 0;
  for (WORD i = 0; only_user && i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    // An entry of another kind, even one that denies access, makes the answer false, because only
    // the allowed kind is read below.
    if (!::GetAce(dacl, i, &entry) || static_cast<ACE_HEADER*>(entry)->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      only_user = false;
      break;
    }
    // SidStart is just the first four bytes of the SID; the rest follows it in memory, so its
    // address serves as the SID.
    PSID holder = &static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart;
    if (!::EqualSid(holder, user->get()) && (system_account == nullptr || !::EqualSid(holder, system_account)))
      only_user = false;
  }
  if (system_account != nullptr) ::FreeSid(system_account);
  ::LocalFree(descriptor);
  // Reported only now, so that a failed user lookup still releases the SID and the descriptor
  // above.
  if (!user) return tl::unexpected(std::move(user.error()));
  return only_user;
}

}  // namespace platform::windows
