/*
 * Finds, by name, libnetapi and talloc calls that only some Samba builds export, and uses the
 * credential calls among them to ask for signed sessions and to set an empty password.
 * find_optional_calls fills an OptionalCalls once the library is open. Each of the three actions
 * checks hands_out_credentials() and takes exactly one route: the library's own credentials when
 * all three credential calls exist, otherwise the command-line configuration layer or
 * libnetapi_set_password. ask_for_signing_before_init runs before the library reads its
 * configuration; ask_for_signing_after_init and set_password_below_ticket need the initialised
 * context.
 */
#include "platform/samba/samba_versions.h"

#include <cstdint>

#include "platform/library_call.h"

namespace quillmot {

namespace {

// Declared only, never defined: it is reached solely through the pointers the library hands out.
struct cli_credentials;

// From netapi.h (4.22 on) and credentials.h; the enumerations' values as Samba defines them
// (SMB_SIGNING_REQUIRED in libcli/smb/smb_constants.h, the standings of enum
// credentials_obtained in credentials.h), unchanged since Samba 4.0.
using GetCredentials = uint32_t (*)(libnetapi_ctx* context, cli_credentials** credentials);
using SetSigning = bool (*)(cli_credentials* credentials, int signing, int obtained);
using SetPassword = bool (*)(cli_credentials* credentials, const char* password, int obtained);
using StoreOverride = bool (*)(const char* name, const char* value);
// Passed as plain int because the function pointer types above take the enumerations as int.
constexpr int kSigningRequired = 3;
constexpr int kObtainedGuessedFromEnvironment = 3;
constexpr int kObtainedSpecified = 6;

// Casts a looked-up symbol to its call type; the symbol must be non-null, which callers ensure
// through hands_out_credentials().
template <typename Function>
Function as(void* symbol) {
  return reinterpret_cast<Function>(symbol);
}

// Null when the library reports a nonzero status or leaves the pointer unset, so callers test one
// value for both cases.
cli_credentials* library_credentials(const OptionalCalls& calls, libnetapi_ctx* context) {
  cli_credentials* credentials = nullptr;
  if (as<GetCredentials>(calls.get_credentials)(context, &credentials) != 0) return nullptr;
  return credentials;
}

}  // namespace

// Each field starts as nullptr in OptionalCalls, so a name this library lacks leaves its field
// null.
OptionalCalls find_optional_calls(void* library_handle) {
  // Found through libnetapi's handle, which searches the libraries it loaded too.
  const auto find = [library_handle](const char* name, auto* call) {
    find_call(library_handle, name, call);
  };
  OptionalCalls calls;
  find("libnetapi_get_creds", &calls.get_credentials);
  find("cli_credentials_set_smb_signing", &calls.set_signing);
  find("cli_credentials_set_password", &calls.set_password_on_credentials);
  find("store_lp_set_cmdline", &calls.store_override);
  find("NetGroupGetInfo_r", &calls.group_get_info_worker);
  find("_talloc_stackframe", &calls.push_frame);
  find("_talloc_free", &calls.talloc_free);
  find("talloc_report_depth_cb", &calls.talloc_walk);
  find("talloc_get_size", &calls.talloc_size);
  find("libnetapi_get_error_string", &calls.error_string);
  find("libnetapi_errstr", &calls.status_text);
  find("libnetapi_set_debuglevel", &calls.set_debug_level);
  return calls;
}

// True without doing anything when the credentials route exists, because
// ask_for_signing_after_init sets signing then; false when the override call is missing or
// refuses.
bool ask_for_signing_before_init(const OptionalCalls& calls) {
  if (calls.hands_out_credentials()) return true;
  return calls.store_override != nullptr &&
         as<StoreOverride>(calls.store_override)("client signing", "required");
}

// True without doing anything when the credentials are not handed out, since the before-init route
// already covered that case.
bool ask_for_signing_after_init(const OptionalCalls& calls, libnetapi_ctx* context) {
  if (!calls.hands_out_credentials()) return true;
  cli_credentials* credentials = library_credentials(calls, context);
  return credentials != nullptr &&
         as<SetSigning>(calls.set_signing)(credentials, kSigningRequired, kObtainedSpecified);
}

bool set_password_below_ticket(const OptionalCalls& calls, libnetapi_ctx* context,
                               decltype(&::libnetapi_set_password) set_password) {
  // Without handed-out credentials the password goes through libnetapi, whose zero status means
  // success.
  if (!calls.hands_out_credentials()) return set_password(context, "") == 0;
  cli_credentials* credentials = library_credentials(calls, context);
  return credentials != nullptr && as<SetPassword>(calls.set_password_on_credentials)(
                                       credentials, "", kObtainedGuessedFromEnvironment);
}

}  // namespace quillmot
