// Certificates the TLS tests make for themselves with OpenSSL: a CA, a "localhost" certificate it
// signs, and a self-signed one nobody trusts. P-256 keys, valid from an hour ago for a day; PEM text.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace ulvane::testing {

struct PemPair {
  std::string cert;
  std::string key;
};

namespace certs_detail {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

struct Made {
  Key key{nullptr, &EVP_PKEY_free};
  Cert cert{nullptr, &X509_free};
};

inline void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

inline void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// `issuer` none: self-signed. `ca`: a certificate authority, else a server certificate for `name`.
inline Made make(const std::string& name, const Made* issuer, bool ca, long serial) {
  Made m;
  m.key = Key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  check(m.key != nullptr, "key");
  m.cert = Cert(X509_new(), &X509_free);
  X509* c = m.cert.get();
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 86400);
  X509_set_pubkey(c, m.key.get());
  X509_NAME* subject = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1,
                             0);
  X509* signer = issuer ? issuer->cert.get() : c;
  X509_set_issuer_name(c, X509_get_subject_name(signer));
  if (ca) {
    add_ext(c, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_ext(c, signer, NID_basic_constraints, "CA:FALSE");
    add_ext(c, signer, NID_subject_alt_name, ("DNS:" + name).c_str());
  }
  check(X509_sign(c, issuer ? issuer->key.get() : m.key.get(), EVP_sha256()) > 0, "sign");
  return m;
}

inline std::string pem_of(const Made& m, bool key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (key) {
    check(PEM_write_bio_PrivateKey(bio.get(), m.key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1, "key pem");
  } else {
    check(PEM_write_bio_X509(bio.get(), m.cert.get()) == 1, "cert pem");
  }
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace certs_detail

struct TestCertificates {
  std::string ca_cert;  // trust this (SSL_CERT_FILE) for `server`
  PemPair server;       // "localhost", signed by the CA
  PemPair self_signed;  // "localhost", signed by itself
};

inline TestCertificates make_test_certificates() {
  using namespace certs_detail;
  const Made ca = make("Ulvane Test CA", nullptr, true, 1);
  const Made server = make("localhost", &ca, false, 2);
  const Made lone = make("localhost", nullptr, false, 3);
  return TestCertificates{pem_of(ca, false), {pem_of(server, false), pem_of(server, true)},
                          {pem_of(lone, false), pem_of(lone, true)}};
}

}  // namespace ulvane::testing
