// OpenLDAP's libldap and MIT's GSS-API library, opened when a server is named by an LDAP address:
// linked, libldap and its fifteen libraries (GnuTLS, Cyrus SASL) would add about 2 ms to every
// run, the local ones and -v included.
#pragma once

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <gssapi/gssapi_krb5.h>
#include <krb5/krb5.h>
#include <lber.h>
#include <ldap.h>
#include <openldap.h>

#include <memory>
#include <string>

namespace quillmot {

// The calls the program makes, typed by the libraries' own headers.
struct LdapLibrary {
  void* handle = nullptr;
  decltype(&ldap_init_fd) init_fd = nullptr;
  decltype(&ldap_install_tls) install_tls = nullptr;
  decltype(&ldap_set_option) set_option = nullptr;
  decltype(&ldap_get_option) get_option = nullptr;
  decltype(&ldap_sasl_bind_s) sasl_bind_s = nullptr;
  decltype(&ldap_sasl_interactive_bind_s) sasl_interactive_bind_s = nullptr;
  decltype(&ldap_search_ext_s) search_ext_s = nullptr;
  decltype(&ldap_first_entry) first_entry = nullptr;
  decltype(&ldap_next_entry) next_entry = nullptr;
  decltype(&ldap_get_dn) get_dn = nullptr;
  decltype(&ldap_first_attribute) first_attribute = nullptr;
  decltype(&ldap_next_attribute) next_attribute = nullptr;
  decltype(&ldap_get_values_len) get_values_len = nullptr;
  decltype(&ldap_value_free_len) value_free_len = nullptr;
  decltype(&ldap_memfree) memfree = nullptr;
  decltype(&ldap_msgfree) msgfree = nullptr;
  decltype(&ldap_parse_result) parse_result = nullptr;
  decltype(&ldap_create_page_control) create_page_control = nullptr;
  decltype(&ldap_parse_pageresponse_control) parse_pageresponse_control = nullptr;
  decltype(&ldap_control_find) control_find = nullptr;
  decltype(&ldap_control_free) control_free = nullptr;
  decltype(&ldap_controls_free) controls_free = nullptr;
  decltype(&ldap_unbind_ext_s) unbind_ext_s = nullptr;
  decltype(&ldap_err2string) err2string = nullptr;
  decltype(&ldap_bv2escaped_filter_value) bv2escaped_filter_value = nullptr;
  decltype(&ldap_str2dn) str2dn = nullptr;
  decltype(&ldap_dnfree) dnfree = nullptr;
  decltype(&::ber_free) free_ber = nullptr;
  decltype(&::ber_set_option) set_ber_option = nullptr;
};

// What a password logon over SASL needs of GSS-API: a credential made from the password.
struct GssLibrary {
  void* handle = nullptr;
  decltype(&gss_import_name) import_name = nullptr;
  decltype(&gss_release_name) release_name = nullptr;
  decltype(&gss_acquire_cred_with_password) acquire_cred_with_password = nullptr;
  decltype(&gss_release_cred) release_cred = nullptr;
  decltype(&gss_display_status) display_status = nullptr;
  decltype(&gss_release_buffer) release_buffer = nullptr;
  decltype(&gss_indicate_mechs) indicate_mechs = nullptr;
  decltype(&gss_release_oid_set) release_oid_set = nullptr;
  decltype(&gss_krb5_import_cred) krb5_import_cred = nullptr;
};

// What a Kerberos logon from a password needs of MIT's libkrb5: the initial ticket and the LDAP
// service's, into a credential cache in the process's memory.
struct Krb5Library {
  void* handle = nullptr;
  decltype(&krb5_init_context) init_context = nullptr;
  decltype(&krb5_free_context) free_context = nullptr;
  decltype(&krb5_parse_name) parse_name = nullptr;
  decltype(&krb5_sname_to_principal) sname_to_principal = nullptr;
  decltype(&krb5_free_principal) free_principal = nullptr;
  decltype(&krb5_cc_new_unique) cc_new_unique = nullptr;
  decltype(&krb5_cc_destroy) cc_destroy = nullptr;
  decltype(&krb5_cc_initialize) cc_initialize = nullptr;
  decltype(&krb5_cc_store_cred) cc_store_cred = nullptr;
  decltype(&krb5_init_creds_init) init_creds_init = nullptr;
  decltype(&krb5_init_creds_set_password) init_creds_set_password = nullptr;
  decltype(&krb5_init_creds_set_service) init_creds_set_service = nullptr;
  decltype(&krb5_init_creds_get) init_creds_get = nullptr;
  decltype(&krb5_init_creds_get_creds) init_creds_get_creds = nullptr;
  decltype(&krb5_init_creds_get_error) init_creds_get_error = nullptr;
  decltype(&krb5_init_creds_free) init_creds_free = nullptr;
  decltype(&krb5_free_error) free_error = nullptr;
  decltype(&krb5_free_cred_contents) free_cred_contents = nullptr;
  decltype(&krb5_set_kdc_send_hook) set_kdc_send_hook = nullptr;
  decltype(&krb5_copy_data) copy_data = nullptr;
  decltype(&krb5_get_credentials) get_credentials = nullptr;
  decltype(&krb5_free_creds) free_creds = nullptr;
  decltype(&krb5_get_error_message) get_error_message = nullptr;
  decltype(&krb5_free_error_message) free_error_message = nullptr;
};

// libldap opened and bound (OpenLDAP 2.6's name first, then 2.5's); null with `why` set when it
// cannot be.
std::unique_ptr<LdapLibrary> open_ldap_library(std::string* why);

// The GSS-API library opened and bound; null with `why` set when it cannot be.
std::unique_ptr<GssLibrary> open_gss_library(std::string* why);

// MIT's libkrb5 opened and bound; null with `why` set when it cannot be.
std::unique_ptr<Krb5Library> open_krb5_library(std::string* why);

}  // namespace quillmot
