/*
 * Checks TLS material by parsing it with OpenSSL and keeps none of the parsed objects. OpenSSL
 * reports failures through a queue that belongs to the thread, so the code empties it before
 * parsing, reads the reason while it is still there, and empties it again before returning.
 */
#include "client/tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <vector>

namespace ombrix {
namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Bio = std::unique_ptr<BIO, BioFree>;
using Cert = std::unique_ptr<X509, X509Free>;
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

ClientError invalid(const std::string& what) {
  // Callers build their message, including last_reason(), before this runs, so the reason is read
  // before the queue is emptied.
  ERR_clear_error();
  return ClientError(Status::GenericFailure, "error connecting: invalid TLS options: " + what);
}

// The reason of OpenSSL's last failure, e.g. "bad base64 decode".
std::string last_reason() {
  unsigned long code = ERR_peek_last_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  return reason != nullptr ? reason : "not PEM";
}

// The BIO reads the string in place without copying it, so the string must outlive the BIO.
Bio memory(const std::string& pem) { return Bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()))); }

// Never asks for a passphrase: OpenSSL's default would read the terminal.
int no_passphrase(char*, int, int, void*) { return -1; }

// Every certificate of `pem`; a block that does not decode fails.
Result<std::vector<Cert>> read_certs(const std::string& pem, const char* field) {
  // An error left by earlier OpenSSL work would otherwise be taken for a failure of this text.
  ERR_clear_error();
  Bio bio = memory(pem);
  std::vector<Cert> certs;
  while (X509* raw = PEM_read_bio_X509(bio.get(), nullptr, no_passphrase, nullptr)) certs.emplace_back(raw);
  // The reader returns null both at the end of the input and for a broken block; only the queued
  // error tells them apart.
  unsigned long code = ERR_peek_last_error();
  // Running out of input after the last certificate is the normal end.
  bool at_end = ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_NO_START_LINE;
  if (code != 0 && !at_end) return invalid(std::string(field) + " is not valid PEM (" + last_reason() + ")");
  // Text without any PEM block also counts as a normal end above, so it is caught here.
  if (certs.empty()) return invalid(std::string(field) + " holds no PEM certificate");
  ERR_clear_error();
  return certs;
}

}  // namespace

Result<void> check_tls(const TlsMaterial& tls) {
  if (!tls.ca.empty()) {
    OMBRIX_TRY(auto ca, read_certs(tls.ca, "tls.ca"));
  }
  // Both or neither must be given: a certificate without a key compares false with true and is
  // refused.
  if (tls.cert.empty() != tls.key.empty()) {
    return invalid(tls.cert.empty() ? "tls.key needs tls.cert" : "tls.cert needs tls.key");
  }
  if (tls.cert.empty()) return {};
  OMBRIX_TRY(auto chain, read_certs(tls.cert, "tls.cert"));
  ERR_clear_error();
  Bio bio = memory(tls.key);
  Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, no_passphrase, nullptr));
  if (!key) return invalid("tls.key is not an unencrypted PEM private key (" + last_reason() + ")");
  // Only the first certificate is compared with the key, so the client's own must come before its
  // chain.
  if (X509_check_private_key(chain.front().get(), key.get()) != 1) {
    return invalid("tls.key does not match the certificate of tls.cert");
  }
  ERR_clear_error();
  return {};
}

}  // namespace ombrix
