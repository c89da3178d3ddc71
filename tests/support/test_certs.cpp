/*
 * Generates P-256 keys and X.509 v3 certificates with OpenSSL. The constructor makes a self-signed
 * CA, and issue_server_certificate signs a fresh server certificate with the CA's key, naming the
 * CA as issuer. Both build the common fields with new_cert and each extension with add_ext, and
 * both hand out PEM text. The CA's key and certificate live in Keys for the object's lifetime;
 * each server key and certificate is freed once encoded.
 */
#include "support/test_certs.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace velq::test {
namespace {

// Every failing OpenSSL step surfaces here as a runtime_error naming that step.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

EVP_PKEY* new_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  check(key != nullptr, "key generation");
  return key;
}

void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context carries issuer and subject, which values such as "hash" and "keyid:always" are
  // computed from.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  // -1 appends the extension; the certificate keeps its own copy, so the local one is freed.
  check(X509_add_ext(cert, ext, -1) == 1, "add extension");
  X509_EXTENSION_free(ext);
}

X509* new_cert(EVP_PKEY* key, const std::string& common_name) {
  X509* cert = X509_new();
  check(cert != nullptr, "X509_new");
  // Version value 2 encodes X.509 v3, which is required for extensions.
  X509_set_version(cert, 2);
  BIGNUM* serial = BN_new();
  // 63 random bits keep the serial positive and within 8 bytes.
  BN_rand(serial, 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
  BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert));
  BN_free(serial);
  // notBefore = now - 3600 s and notAfter = now + 86400 s, a span of 25 hours.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  // The two -1 arguments mean the length comes from the terminator and the entry is appended.
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                             -1, -1, 0);
  return cert;
}

std::string pem_of(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  // The memory BIO's data has no terminator and is freed with the BIO, so it is copied by length
  // first.
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

std::string pem_of(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

}  // namespace

// Keeps the OpenSSL types out of the header; the destructor frees the certificate before the key.
struct TestCertificateAuthority::Keys {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  ~Keys() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

TestCertificateAuthority::TestCertificateAuthority(const std::string& common_name) : keys_(std::make_unique<Keys>()) {
  keys_->key = new_key();
  keys_->cert = new_cert(keys_->key, common_name);
  X509* cert = keys_->cert;
  // Issuer equal to its own subject makes the certificate self-signed.
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  add_ext(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
  add_ext(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  add_ext(cert, cert, NID_subject_key_identifier, "hash");
  // Signing comes last because the signature covers every field and extension set before it.
  check(X509_sign(cert, keys_->key, EVP_sha256()) > 0, "sign CA");
  cert_pem_ = pem_of(cert);
}

TestCertificateAuthority::~TestCertificateAuthority() = default;

PemKeyPair TestCertificateAuthority::issue_server_certificate(const std::vector<std::string>& dns_names,
                                                              const std::vector<std::string>& ip_addresses) const {
  EVP_PKEY* key = new_key();
  // The common name falls back to "test server" when no DNS names are given.
  X509* cert = new_cert(key, dns_names.empty() ? "test server" : dns_names.front());
  X509_set_issuer_name(cert, X509_get_subject_name(keys_->cert));
  std::string san;
  for (const auto& d : dns_names) san += (san.empty() ? "DNS:" : ",DNS:") + d;
  for (const auto& ip : ip_addresses) san += (san.empty() ? "IP:" : ",IP:") + ip;
  add_ext(cert, keys_->cert, NID_basic_constraints, "critical,CA:FALSE");
  add_ext(cert, keys_->cert, NID_key_usage, "critical,digitalSignature,keyEncipherment");
  add_ext(cert, keys_->cert, NID_ext_key_usage, "serverAuth");
  add_ext(cert, keys_->cert, NID_subject_key_identifier, "hash");
  // keyid:always takes the key identifier from the CA certificate's subject key identifier, which
  // the constructor added.
  add_ext(cert, keys_->cert, NID_authority_key_identifier, "keyid:always");
  // With no names at all, the certificate has no subjectAltName extension.
  if (!san.empty()) add_ext(cert, keys_->cert, NID_subject_alt_name, san);
  check(X509_sign(cert, keys_->key, EVP_sha256()) > 0, "sign server");
  PemKeyPair pair{pem_of(cert), pem_of(key)};
  X509_free(cert);
  EVP_PKEY_free(key);
  return pair;
}

}  // namespace velq::test
