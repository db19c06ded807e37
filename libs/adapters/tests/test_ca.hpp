/*
 * Builds a two-level certificate chain with OpenSSL so that TLS tests can verify a loopback
 * server. A self-signed CA is made first, then its key signs the server certificate, and both
 * certificates and the server key are written as PEM. The CA's private key never reaches the disk.
 */
#pragma once
// A certificate authority made at test time, and a server certificate for 127.0.0.1,
// localhost and market.test signed by it, written as PEM files into a temporary folder.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace qx::test {

struct TestCa {
  std::string ca_file;    // the CA certificate
  std::string cert_file;  // the server certificate
  std::string key_file;   // the server key
};

namespace detail {

inline EVP_PKEY* make_key() { return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"); }

inline void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  // The context has no configuration database, so each value must be complete in its own string.
  // The subject and issuer set here let OpenSSL work out the key identifiers.
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stores a copy, so the extension made here is still ours to free.
  X509_EXTENSION_free(ext);
}

// A null issuer makes a self-signed CA certificate, and then issuer_key must be the certificate's
// own key. Otherwise the result is a server certificate under that issuer. The caller frees the
// result.
inline X509* make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, long serial) {
  X509* cert = X509_new();
  // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Validity starts an hour in the past, which tolerates small clock differences, and ends 24
  // hours from now.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600 * 24);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509* ext_issuer = issuer ? issuer : cert;
  if (!issuer) {
    add_ext(cert, ext_issuer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert, ext_issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(cert, ext_issuer, NID_subject_key_identifier, "hash");
  } else {
    add_ext(cert, ext_issuer, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert, ext_issuer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost,DNS:market.test");
    add_ext(cert, ext_issuer, NID_ext_key_usage, "serverAuth");
    // Copied from the issuer's subject key identifier, so the CA must have been given one first.
    add_ext(cert, ext_issuer, NID_authority_key_identifier, "keyid:always");
  }
  // Signing comes last because the signature covers the fields and extensions set above.
  X509_sign(cert, issuer_key, EVP_sha256());
  return cert;
}

inline void write_cert(const std::string& path, X509* cert) {
  FILE* f = std::fopen(path.c_str(), "w");
  PEM_write_X509(f, cert);
  std::fclose(f);
}

// The process's folder of PEM files, removed when the process ends.
struct CaFolder {
  std::filesystem::path dir;
  ~CaFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

}  // namespace detail

inline TestCa make_test_ca() {
  // Static, so one folder serves the whole process and goes at exit. A later call writes a new CA
  // and key over the same paths.
  static const detail::CaFolder folder{std::filesystem::temp_directory_path() /
                                       ("qx-ca-" + std::to_string(::getpid()))};
  const auto& dir = folder.dir;
  std::filesystem::create_directories(dir);
  TestCa out{(dir / "ca.pem").string(), (dir / "server.pem").string(), (dir / "server.key").string()};
  EVP_PKEY* ca_key = detail::make_key();
  X509* ca = detail::make_cert(ca_key, "Orvex Test CA", nullptr, ca_key, 1);
  EVP_PKEY* key = detail::make_key();
  X509* cert = detail::make_cert(key, "127.0.0.1", ca, ca_key, 2);
  detail::write_cert(out.ca_file, ca);
  detail::write_cert(out.cert_file, cert);
  FILE* f = std::fopen(out.key_file.c_str(), "w");
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  X509_free(cert);
  X509_free(ca);
  EVP_PKEY_free(key);
  EVP_PKEY_free(ca_key);
  return out;
}

}  // namespace qx::test
