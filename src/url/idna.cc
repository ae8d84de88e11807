/*
 * Turns a UTF-8 domain into its ASCII form, calling ICU only when the text needs it.
 * domain_to_ascii first asks needs_uts46: plain ASCII is just lower-cased, and the rest goes
 * through run_uts46, which uses one process-wide ICU object. A missing ICU object and a rejected
 * label both come out as nullopt.
 */
#include "url/idna.h"

#include <unicode/uidna.h>

namespace ombrix::url {
namespace {

// Errors of checks that URLs switch off (CheckHyphens and VerifyDnsLength false).
constexpr uint32_t kIgnoredErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                    UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// ICU's UTS #46 object is immutable once opened and safe to share between threads.
const UIDNA* uts46() {
  // Initialized once, on the first call; a failed open stays nullptr from then on and is not tried
  // again.
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UIDNA* opened =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return U_SUCCESS(status) ? opened : nullptr;
  }();
  return idna;
}

// ASCII without a Punycode label maps to itself lower-cased; only the rest needs ICU.
bool needs_uts46(std::string_view domain) {
  for (size_t i = 0; i < domain.size(); ++i) {
    if (static_cast<unsigned char>(domain[i]) >= 0x80) return true;
    const bool label_start = i == 0 || domain[i - 1] == '.';
    // The size test keeps the reads up to i + 3 in range, and | 0x20 folds case: in "a.XN--b" the
    // label at i = 2 matches.
    if (label_start && domain.size() - i >= 4 && (domain[i] | 0x20) == 'x' && (domain[i + 1] | 0x20) == 'n' &&
        domain[i + 2] == '-' && domain[i + 3] == '-') {
      return true;
    }
  }
  return false;
}

std::optional<std::string> run_uts46(std::string_view domain) {
  const UIDNA* idna = uts46();
  if (idna == nullptr || domain.size() > INT32_MAX / 4) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  // The second pass runs only when the first buffer was too small; ICU has then reported the
  // length it needs.
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                                  static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.resize(length);
      continue;
    }
    // ICU reports invalid labels in info.errors, not in status, so both are tested.
    if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0) return std::nullopt;
    out.resize(length);
    return out;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  if (domain.empty()) return std::nullopt;
  if (!needs_uts46(domain)) {
    std::string out(domain);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    return out;
  }
  std::optional<std::string> ascii = run_uts46(domain);
  // Mapping can delete every character, as with a domain of soft hyphens alone, and the
  // empty-label error is among the ignored ones.
  if (ascii && ascii->empty()) return std::nullopt;
  return ascii;
}

}  // namespace ombrix::url
