/*
 * Opens libldap, the GSS-API library and libkrb5 with dlopen and fills the call tables declared in
 * the header, one function pointer per symbol. Each open_* function loads its library, then hands
 * the handle, a load-failure text and a binder lambda to bind_library. bind_library runs the
 * lambda and turns any missing symbol into a null result with `why` set. The rest of the program
 * reaches these libraries only through the returned tables, so callers must check for null first;
 * `why` is written only on failure.
 */
#include "platform/ldap/ldap_library.h"

#include <dlfcn.h>

#include <memory>
#include <string>

#include "platform/library_call.h"

namespace quillmot {

namespace {

// The shared library's name differs between OpenLDAP 2.5 (Debian 12) and 2.6 (Debian 13 on).
constexpr const char* kLdapFiles[] = {"libldap.so.2", "libldap-2.5.so.0"};
// Named in the load failure instead of either file name, since either file in kLdapFiles would do.
constexpr char kLdapPackages[] = "package libldap2, or libldap-2.5-0 on Debian 12";
// Unlike libldap, each of these two is tried under one file name only.
constexpr char kGssFile[] = "libgssapi_krb5.so.2";
constexpr char kKrb5File[] = "libkrb5.so.3";

// Tries the names in order and keeps the first that loads, so the earlier entry wins when both are
// installed. RTLD_NOW resolves every symbol at load, so a broken install fails here and not at a
// later call. RTLD_LOCAL keeps the library's symbols out of the global namespace. Null when none
// loads.
void* open_first(const char* const* names, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (void* handle = dlopen(names[i], RTLD_NOW | RTLD_LOCAL)) return handle;
  return nullptr;
}

// A library's calls, from its handle: null, with `why` said, where it could not be loaded
// (`cannot_load`) or lacks one of the calls that `bind` finds.
template <typename Library, typename Bind>
std::unique_ptr<Library> bind_library(void* handle, const std::string& cannot_load,
                                      const std::string& name, std::string* why, Bind bind) {
  // A handle that never loaded is reported with the caller's own text, which names the package to
  // install.
  if (handle == nullptr) {
    *why = cannot_load;
    return nullptr;
  }
  auto library = std::make_unique<Library>();
  library->handle = handle;
  // The binder stops at the first symbol it cannot find because its && chain short-circuits. The
  // partly filled table is then dropped, and the message names the library, not the missing
  // symbol.
  if (!bind(handle, *library)) {
    *why = name + " lacks a call that quillmot needs";
    return nullptr;
  }
  return library;
}

}  // namespace

// Every pointer field of LdapLibrary is bound here, so a single missing name makes the whole
// library unusable.
std::unique_ptr<LdapLibrary> open_ldap_library(std::string* why) {
  // ber_* live in liblber, which libldap brings along: the handle finds them there.
  const auto bind = [](void* h, LdapLibrary& l) {
    // find_call stores dlsym's result in the field and reports whether it was non-null; the
    // chain's order only decides which missing symbol stops it.
    return find_call(h, "ldap_init_fd", &l.init_fd) &&
           find_call(h, "ldap_install_tls", &l.install_tls) &&
           find_call(h, "ldap_set_option", &l.set_option) &&
           find_call(h, "ldap_get_option", &l.get_option) &&
           find_call(h, "ldap_sasl_bind_s", &l.sasl_bind_s) &&
           find_call(h, "ldap_sasl_interactive_bind_s", &l.sasl_interactive_bind_s) &&
           find_call(h, "ldap_search_ext_s", &l.search_ext_s) &&
           find_call(h, "ldap_first_entry", &l.first_entry) &&
           find_call(h, "ldap_next_entry", &l.next_entry) &&
           find_call(h, "ldap_get_dn", &l.get_dn) &&
           find_call(h, "ldap_first_attribute", &l.first_attribute) &&
           find_call(h, "ldap_next_attribute", &l.next_attribute) &&
           find_call(h, "ldap_get_values_len", &l.get_values_len) &&
           find_call(h, "ldap_value_free_len", &l.value_free_len) &&
           find_call(h, "ldap_memfree", &l.memfree) && find_call(h, "ldap_msgfree", &l.msgfree) &&
           find_call(h, "ldap_parse_result", &l.parse_result) &&
           find_call(h, "ldap_create_page_control", &l.create_page_control) &&
           find_call(h, "ldap_parse_pageresponse_control", &l.parse_pageresponse_control) &&
           find_call(h, "ldap_control_find", &l.control_find) &&
           find_call(h, "ldap_control_free", &l.control_free) &&
           find_call(h, "ldap_controls_free", &l.controls_free) &&
           find_call(h, "ldap_unbind_ext_s", &l.unbind_ext_s) &&
           find_call(h, "ldap_err2string", &l.err2string) &&
           find_call(h, "ber_free", &l.free_ber) &&
           find_call(h, "ldap_bv2escaped_filter_value", &l.bv2escaped_filter_value) &&
           find_call(h, "ldap_str2dn", &l.str2dn) && find_call(h, "ldap_dnfree", &l.dnfree) &&
           find_call(h, "ber_set_option", &l.set_ber_option);
  };
  return bind_library<LdapLibrary>(open_first(kLdapFiles, std::size(kLdapFiles)),
                                   std::string("cannot load libldap (") + kLdapPackages + ")",
                                   "libldap", why, bind);
}

// Same pattern for GSS-API. The file name kGssFile serves both as the load-failure subject and as
// the library's name in a missing-call message.
std::unique_ptr<GssLibrary> open_gss_library(std::string* why) {
  const auto bind = [](void* h, GssLibrary& g) {
    return find_call(h, "gss_import_name", &g.import_name) &&
           find_call(h, "gss_release_name", &g.release_name) &&
           find_call(h, "gss_acquire_cred_with_password", &g.acquire_cred_with_password) &&
           find_call(h, "gss_release_cred", &g.release_cred) &&
           find_call(h, "gss_display_status", &g.display_status) &&
           find_call(h, "gss_release_buffer", &g.release_buffer) &&
           find_call(h, "gss_indicate_mechs", &g.indicate_mechs) &&
           find_call(h, "gss_release_oid_set", &g.release_oid_set) &&
           find_call(h, "gss_krb5_import_cred", &g.krb5_import_cred);
  };
  return bind_library<GssLibrary>(
      dlopen(kGssFile, RTLD_NOW | RTLD_LOCAL),
      std::string("cannot load ") + kGssFile + " (package libgssapi-krb5-2)", kGssFile, why, bind);
}

// Same pattern again for libkrb5, with one file name and that name reused in a missing-call
// message.
std::unique_ptr<Krb5Library> open_krb5_library(std::string* why) {
  const auto bind = [](void* h, Krb5Library& k) {
    return find_call(h, "krb5_init_context", &k.init_context) &&
           find_call(h, "krb5_free_context", &k.free_context) &&
           find_call(h, "krb5_parse_name", &k.parse_name) &&
           find_call(h, "krb5_sname_to_principal", &k.sname_to_principal) &&
           find_call(h, "krb5_free_principal", &k.free_principal) &&
           find_call(h, "krb5_cc_new_unique", &k.cc_new_unique) &&
           find_call(h, "krb5_cc_destroy", &k.cc_destroy) &&
           find_call(h, "krb5_cc_initialize", &k.cc_initialize) &&
           find_call(h, "krb5_cc_store_cred", &k.cc_store_cred) &&
           find_call(h, "krb5_init_creds_init", &k.init_creds_init) &&
           find_call(h, "krb5_init_creds_set_password", &k.init_creds_set_password) &&
           find_call(h, "krb5_init_creds_set_service", &k.init_creds_set_service) &&
           find_call(h, "krb5_init_creds_get", &k.init_creds_get) &&
           find_call(h, "krb5_init_creds_get_creds", &k.init_creds_get_creds) &&
           find_call(h, "krb5_init_creds_get_error", &k.init_creds_get_error) &&
           find_call(h, "krb5_init_creds_free", &k.init_creds_free) &&
           find_call(h, "krb5_free_error", &k.free_error) &&
           find_call(h, "krb5_free_cred_contents", &k.free_cred_contents) &&
           find_call(h, "krb5_set_kdc_send_hook", &k.set_kdc_send_hook) &&
           find_call(h, "krb5_copy_data", &k.copy_data) &&
           find_call(h, "krb5_get_credentials", &k.get_credentials) &&
           find_call(h, "krb5_free_creds", &k.free_creds) &&
           find_call(h, "krb5_get_error_message", &k.get_error_message) &&
           find_call(h, "krb5_free_error_message", &k.free_error_message);
  };
  return bind_library<Krb5Library>(dlopen(kKrb5File, RTLD_NOW | RTLD_LOCAL),
                                   std::string("cannot load ") + kKrb5File + " (package libkrb5-3)",
                                   kKrb5File, why, bind);
}

}  // namespace quillmot
