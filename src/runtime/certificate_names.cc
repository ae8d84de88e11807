/*
 * Hooks into OpenSSL's chain verification for a curl handshake: the SSL_CTX carries the caller's
 * flag as app data, and the per-certificate callback finds it again through the connection and
 * sets it on refusal.
 */
#include "runtime/certificate_names.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace ombrix::runtime {

const char* const kSubjectAltNameHint =
    "the server's certificate must name its host in subjectAltName; a Common Name alone is not accepted";

namespace {

bool names_hosts(X509* cert) {
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  if (names == nullptr) return false;
  bool found = false;
  for (int i = 0; i < sk_GENERAL_NAME_num(names) && !found; ++i) {
    int type = sk_GENERAL_NAME_value(names, i)->type;
    // Only presence counts here, not a match with the host; a certificate listing just email or
    // URI entries yields false.
    found = type == GEN_DNS || type == GEN_IPADD;
  }
  GENERAL_NAMES_free(names);
  return found;
}

int verify(int preverified, X509_STORE_CTX* store) {
  // Depth 0 is the server's own certificate; issuers above it need no host name, and an earlier
  // failure stays a failure.
  if (preverified != 1 || X509_STORE_CTX_get_error_depth(store) != 0) return preverified;
  if (names_hosts(X509_STORE_CTX_get_current_cert(store))) return 1;
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  if (auto* refused = static_cast<bool*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)))) *refused = true;
  X509_STORE_CTX_set_error(store, X509_V_ERR_HOSTNAME_MISMATCH);
  return 0;
}

}  // namespace

CURLcode refuse_common_name_only(CURL*, void* ssl_ctx, void* refused) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  // curl has set the verification mode by now; only the callback is added.
  SSL_CTX_set_app_data(ctx, refused);
  SSL_CTX_set_verify(ctx, SSL_CTX_get_verify_mode(ctx), verify);
  return CURLE_OK;
}

}  // namespace ombrix::runtime
