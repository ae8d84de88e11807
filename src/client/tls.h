// The TLS material a client may be given: a private CA and a client
// certificate, each as PEM text. Both transports use the same material.
#pragma once

#include <string>

#include "bridge/result.h"

namespace ombrix {

struct TlsMaterial {
  std::string ca;    // one or more CA certificates; empty: the system's roots
  std::string cert;  // the client certificate, optionally followed by its chain
  std::string key;   // the client certificate's private key, unencrypted
};

// Parses the material so that a malformed PEM or a key that does not belong
// to its certificate fails before any connection, with a message naming it.
Result<void> check_tls(const TlsMaterial& tls);

}  // namespace ombrix
