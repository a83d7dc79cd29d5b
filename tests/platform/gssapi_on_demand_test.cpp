// The Kerberos entry points that load the library on their first call: they reach the real library, and
// the service name type stands where the library's own would.
#include <dlfcn.h>
#include <gssapi/gssapi.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(GssapiOnDemand, CallsReachTheLibrary) {
  OM_uint32 minor = 0;
  gss_OID_set mechs = GSS_C_NO_OID_SET;
  ASSERT_EQ(gss_indicate_mechs(&minor, &mechs), GSS_S_COMPLETE);
  ASSERT_NE(mechs, GSS_C_NO_OID_SET);
  EXPECT_GT(mechs->count, 0u);
  EXPECT_EQ(gss_release_oid_set(&minor, &mechs), GSS_S_COMPLETE);

  std::string service = "HTTP@history.example";
  gss_buffer_desc text{service.size(), service.data()};
  gss_name_t name = GSS_C_NO_NAME;
  ASSERT_EQ(gss_import_name(&minor, &text, GSS_C_NT_HOSTBASED_SERVICE, &name), GSS_S_COMPLETE);
  EXPECT_EQ(gss_release_name(&minor, &name), GSS_S_COMPLETE);

  // Ours holds the value of the library's own.
  void* library = dlopen("libgssapi_krb5.so.2", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr);
  const auto* theirs = static_cast<gss_OID*>(dlsym(library, "GSS_C_NT_HOSTBASED_SERVICE"));
  ASSERT_NE(theirs, nullptr);
  ASSERT_EQ((*theirs)->length, GSS_C_NT_HOSTBASED_SERVICE->length);
  EXPECT_EQ(std::memcmp((*theirs)->elements, GSS_C_NT_HOSTBASED_SERVICE->elements, (*theirs)->length), 0);
  dlclose(library);

  OM_uint32 more = 0;
  gss_buffer_desc shown = GSS_C_EMPTY_BUFFER;
  ASSERT_EQ(gss_display_status(&minor, GSS_S_BAD_NAMETYPE, GSS_C_GSS_CODE, GSS_C_NO_OID, &more, &shown),
            GSS_S_COMPLETE);
  EXPECT_GT(shown.length, 0u);
  EXPECT_EQ(gss_release_buffer(&minor, &shown), GSS_S_COMPLETE);
}

}  // namespace
