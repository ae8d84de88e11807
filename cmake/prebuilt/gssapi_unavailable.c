// The GSS-API functions curl's archive refers to, for the prebuilt module:
// every call reports GSS_S_UNAVAILABLE, so Negotiate, Kerberos and SOCKS5
// GSS-API authentication fail with curl's own error instead of at load time.
#include <stddef.h>
#include <stdint.h>

// Stands in for a GSS-API library by giving each function a body that does no security work. The
// functions clear the outputs they are given, mostly through unavailable(), and return its failure
// status, except the three that delete or release something, which report success. The types are
// declared here without a GSS-API header, so their layouts and the signatures must match what the
// calling archive was compiled against. No state is kept between calls and nothing is allocated.
typedef uint32_t OM_uint32;
typedef struct {
  OM_uint32 length;
  void *elements;
} gss_OID_desc, *gss_OID;
typedef struct {
  size_t length;
  void *value;
} gss_buffer_desc, *gss_buffer_t;
typedef void *gss_name_t, *gss_ctx_id_t, *gss_cred_id_t, *gss_channel_bindings_t;
typedef OM_uint32 gss_qop_t;

#define GSS_S_COMPLETE 0u
// Equals 0x100000. Routine errors sit in bits 16 to 23 of a status, so callers that test for an
// error see this as one.
#define GSS_S_UNAVAILABLE (16u << 16)

// Zero-initialized, so it names no mechanism bytes; gss_import_name ignores its type argument, and
// only a valid address is needed.
static gss_OID_desc hostbased_service;
gss_OID GSS_C_NT_HOSTBASED_SERVICE = &hostbased_service;

// Both pointers may be NULL. Emptying the buffer means a caller that ignores the status finds no
// stale length or pointer.
static OM_uint32 unavailable(OM_uint32 *minor, gss_buffer_t out) {
  if (minor) *minor = 0;
  if (out) {
    out->length = 0;
    out->value = NULL;
  }
  return GSS_S_UNAVAILABLE;
}

OM_uint32 gss_import_name(OM_uint32 *minor, gss_buffer_t name, gss_OID type, gss_name_t *out) {
  (void)name, (void)type;
  if (out) *out = NULL;
  return unavailable(minor, NULL);
}

OM_uint32 gss_init_sec_context(OM_uint32 *minor, gss_cred_id_t cred, gss_ctx_id_t *ctx, gss_name_t target, gss_OID mech,
                               OM_uint32 flags, OM_uint32 time, gss_channel_bindings_t bindings, gss_buffer_t input,
                               gss_OID *actual_mech, gss_buffer_t output, OM_uint32 *ret_flags, OM_uint32 *time_rec) {
  (void)cred, (void)ctx, (void)target, (void)mech, (void)flags, (void)time, (void)bindings, (void)input;
  if (actual_mech) *actual_mech = NULL;
  if (ret_flags) *ret_flags = 0;
  if (time_rec) *time_rec = 0;
  return unavailable(minor, output);
}

OM_uint32 gss_inquire_context(OM_uint32 *minor, gss_ctx_id_t ctx, gss_name_t *src, gss_name_t *target,
                              OM_uint32 *lifetime, gss_OID *mech, OM_uint32 *flags, int *local, int *open) {
  (void)ctx;
  if (src) *src = NULL;
  if (target) *target = NULL;
  if (lifetime) *lifetime = 0;
  if (mech) *mech = NULL;
  if (flags) *flags = 0;
  if (local) *local = 0;
  if (open) *open = 0;
  return unavailable(minor, NULL);
}

OM_uint32 gss_display_name(OM_uint32 *minor, gss_name_t name, gss_buffer_t out, gss_OID *type) {
  (void)name;
  if (type) *type = NULL;
  return unavailable(minor, out);
}

OM_uint32 gss_display_status(OM_uint32 *minor, OM_uint32 status, int type, gss_OID mech, OM_uint32 *more,
                             gss_buffer_t out) {
  (void)status, (void)type, (void)mech;
  if (more) *more = 0;
  return unavailable(minor, out);
}

OM_uint32 gss_wrap(OM_uint32 *minor, gss_ctx_id_t ctx, int conf_req, gss_qop_t qop, gss_buffer_t in, int *conf,
                   gss_buffer_t out) {
  (void)ctx, (void)conf_req, (void)qop, (void)in;
  if (conf) *conf = 0;
  return unavailable(minor, out);
}

OM_uint32 gss_unwrap(OM_uint32 *minor, gss_ctx_id_t ctx, gss_buffer_t in, gss_buffer_t out, int *conf, gss_qop_t *qop) {
  (void)ctx, (void)in;
  if (conf) *conf = 0;
  if (qop) *qop = 0;
  return unavailable(minor, out);
}

// Reports success because there is nothing to tear down, so cleanup after a failed call does not
// raise a second error. unavailable() is called only to clear the outputs, and its status is
// dropped.
OM_uint32 gss_delete_sec_context(OM_uint32 *minor, gss_ctx_id_t *ctx, gss_buffer_t out) {
  if (ctx) *ctx = NULL;
  unavailable(minor, out);
  return GSS_S_COMPLETE;
}

OM_uint32 gss_release_name(OM_uint32 *minor, gss_name_t *name) {
  if (name) *name = NULL;
  unavailable(minor, NULL);
  return GSS_S_COMPLETE;
}

// Resets the length and pointer without freeing, since no function here hands out allocated
// memory.
OM_uint32 gss_release_buffer(OM_uint32 *minor, gss_buffer_t buffer) {
  unavailable(minor, buffer);
  return GSS_S_COMPLETE;
}
