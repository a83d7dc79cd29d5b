// The programs link libgit2 from its archive, and libgit2 calls Kerberos (GSSAPI) only to log in to an
// HTTP remote with Negotiate, which a Library's own history never does. Linking the Kerberos library
// made every start load it and its six companions, which cost more than the rest of the program's
// start. These entry points stand in for the library's and load it on their first call.
#include <dlfcn.h>
#include <gssapi/gssapi.h>

namespace {

void* kerberos() {
  static void* const handle = dlopen("libgssapi_krb5.so.2", RTLD_NOW | RTLD_LOCAL);
  return handle;
}

template <typename F>
F* entry(const char* name) {
  void* handle = kerberos();
  return handle != nullptr ? reinterpret_cast<F*>(dlsym(handle, name)) : nullptr;
}

// Without the library there is no Kerberos login; the caller sees an unavailable mechanism.
OM_uint32 unavailable(OM_uint32* minor) {
  if (minor != nullptr) *minor = 0;
  return GSS_S_UNAVAILABLE;
}

// The name type of "service@host" names (RFC 2743, 1.2.840.113554.1.2.1.4); the library compares name
// types by value, so its own copy is not needed.
gss_OID_desc hostbased_service = {10, const_cast<char*>("\x2a\x86\x48\x86\xf7\x12\x01\x02\x01\x04")};

}  // namespace

extern "C" {

gss_OID GSS_C_NT_HOSTBASED_SERVICE = &hostbased_service;

#define ULVANE_GSS_FORWARD(name, params, args)                       \
  OM_uint32 name params {                                          \
    static auto* const real = entry<decltype(::name)>(#name);      \
    return real != nullptr ? real args : unavailable(minor);       \
  }

ULVANE_GSS_FORWARD(gss_init_sec_context,
                   (OM_uint32 * minor, gss_cred_id_t cred, gss_ctx_id_t* context, gss_name_t target,
                    gss_OID mech, OM_uint32 flags, OM_uint32 time, gss_channel_bindings_t bindings,
                    gss_buffer_t input, gss_OID* actual_mech, gss_buffer_t output, OM_uint32* ret_flags,
                    OM_uint32* ret_time),
                   (minor, cred, context, target, mech, flags, time, bindings, input, actual_mech, output,
                    ret_flags, ret_time))
ULVANE_GSS_FORWARD(gss_delete_sec_context, (OM_uint32 * minor, gss_ctx_id_t* context, gss_buffer_t output),
                   (minor, context, output))
ULVANE_GSS_FORWARD(gss_display_status,
                   (OM_uint32 * minor, OM_uint32 status, int type, gss_OID mech, OM_uint32* context,
                    gss_buffer_t text),
                   (minor, status, type, mech, context, text))
ULVANE_GSS_FORWARD(gss_indicate_mechs, (OM_uint32 * minor, gss_OID_set* mechs), (minor, mechs))
ULVANE_GSS_FORWARD(gss_import_name, (OM_uint32 * minor, gss_buffer_t input, gss_OID type, gss_name_t* output),
                   (minor, input, type, output))
ULVANE_GSS_FORWARD(gss_release_name, (OM_uint32 * minor, gss_name_t* name), (minor, name))
ULVANE_GSS_FORWARD(gss_release_buffer, (OM_uint32 * minor, gss_buffer_t buffer), (minor, buffer))
ULVANE_GSS_FORWARD(gss_release_oid_set, (OM_uint32 * minor, gss_OID_set* set), (minor, set))

#undef ULVANE_GSS_FORWARD

}  // extern "C"
