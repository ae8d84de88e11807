// One rule for the server certificates of both transports: a certificate
// names its host in subjectAltName. gRPC and browsers ignore the Common
// Name; curl would still fall back to it, which this refuses.
#pragma once

#include <curl/curl.h>

namespace ombrix::runtime {

// Appended to the failure of a certificate that does not name the host.
extern const char* const kSubjectAltNameHint;

// A CURLOPT_SSL_CTX_FUNCTION: the handshake fails for a server certificate
// without a DNS or IP entry in subjectAltName, and `*refused` (the
// CURLOPT_SSL_CTX_DATA, a bool) is set.
CURLcode refuse_common_name_only(CURL* easy, void* ssl_ctx, void* refused);

}  // namespace ombrix::runtime
