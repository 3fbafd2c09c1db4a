/*
 * Generates throwaway P-256 keys and X.509 certificates for loopback TLS and writes them as PEM
 * files into the given directory. create makes one self-signed certificate that is its own CA,
 * while create_with_ca makes a CA and a server certificate signed by it. Both go through
 * make_cert, which fills in the version, serial, validity, names and extensions, then signs with
 * SHA-256. Every failed OpenSSL step becomes a runtime_error through check, and the returned
 * TlsIdentity holds only the file paths.
 */
#include "r42/testing/tls_identity.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace r42::testing {
namespace {

// Overloads for each OpenSSL type let unique_ptr free with the matching function on every exit,
// including when check throws.
struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("tls identity: ") + what + " failed");
}

Key new_key() {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  check(key != nullptr, "key generation");
  return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Setting both issuer and subject lets values such as "hash" and "keyid:always" read the keys
  // they need; for a self-signed certificate the certificate is its own issuer.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, Free> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  // Index -1 appends the extension; X509_add_ext stores its own copy, so the local one is freed on
  // return.
  check(ext && X509_add_ext(cert, ext.get(), -1) == 1, "adding an extension");
}

// A certificate for `key` named `common_name`, valid from an hour ago for a day, signed by
// `issuer_key` under the name of `issuer` (itself when `issuer` is null).
Cert make_cert(EVP_PKEY* key, const char* common_name, long serial, X509* issuer,
               EVP_PKEY* issuer_key,
               std::initializer_list<std::pair<int, const char*>> extensions) {
  Cert cert(X509_new());
  check(cert != nullptr, "making a certificate");
  X509_NAME* name = X509_get_subject_name(cert.get());
  check(X509_set_version(cert.get(), X509_VERSION_3) == 1 &&
            ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial) == 1 &&
            X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400) != nullptr &&
            X509_set_pubkey(cert.get(), key) == 1 &&
            X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>(common_name), -1,
                                       -1, 0) == 1 &&
            X509_set_issuer_name(cert.get(),
                                 X509_get_subject_name(issuer ? issuer : cert.get())) == 1,
        "filling in the certificate");
  for (const auto& [nid, value] : extensions) {
    // Extensions are added after the names and before signing, because signing must come last to
    // cover every field.
    add_extension(cert.get(), issuer ? issuer : cert.get(), nid, value);
  }
  // X509_sign returns the signature length, so any positive value is success.
  check(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "signing the certificate");
  return cert;
}

std::unique_ptr<BIO, Free> open_file(const std::filesystem::path& path) {
  // Mode "w" truncates a file that already exists in the directory.
  std::unique_ptr<BIO, Free> bio(BIO_new_file(path.c_str(), "w"));
  check(bio != nullptr, "opening a PEM file");
  return bio;
}

void write_cert(const std::filesystem::path& path, X509* cert) {
  check(PEM_write_bio_X509(open_file(path).get(), cert) == 1, "writing a certificate");
}

void write_key(const std::filesystem::path& path, EVP_PKEY* key) {
  check(PEM_write_bio_PrivateKey(open_file(path).get(), key, nullptr, nullptr, 0, nullptr,
                                 nullptr) == 1,
        "writing the key");
}

}  // namespace

TlsIdentity TlsIdentity::create(const std::filesystem::path& dir) {
  Key key = new_key();
  // Its own root: a CA that may sign, and a server for the loopback address.
  Cert cert = make_cert(key.get(), "127.0.0.1", 1, nullptr, key.get(),
                        {{NID_basic_constraints, "critical,CA:TRUE"},
                         {NID_key_usage, "critical,digitalSignature,keyCertSign"},
                         {NID_subject_alt_name, "IP:127.0.0.1"}});
  // The certificate file doubles as the CA file, so a client that trusts it accepts the
  // self-signed server directly.
  TlsIdentity out{dir / "cert.pem", dir / "key.pem", dir / "cert.pem"};
  write_cert(out.cert_file, cert.get());
  write_key(out.key_file, key.get());
  return out;
}

TlsIdentity TlsIdentity::create_with_ca(const std::filesystem::path& dir) {
  Key ca_key = new_key();
  // The CA gets serial 1 and the server serial 2, so the two differ under the same issuer.
  Cert ca = make_cert(ca_key.get(), "r42 test CA", 1, nullptr, ca_key.get(),
                      {{NID_basic_constraints, "critical,CA:TRUE"},
                       {NID_key_usage, "critical,keyCertSign,cRLSign"},
                       {NID_subject_key_identifier, "hash"}});
  Key key = new_key();
  Cert cert = make_cert(key.get(), "127.0.0.1", 2, ca.get(), ca_key.get(),
                        {{NID_basic_constraints, "critical,CA:FALSE"},
                         {NID_key_usage, "critical,digitalSignature"},
                         {NID_ext_key_usage, "serverAuth"},
                         {NID_subject_key_identifier, "hash"},
                         {NID_authority_key_identifier, "keyid:always"},
                         {NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"}});
  TlsIdentity out{dir / "cert.pem", dir / "key.pem", dir / "ca.pem"};
  write_cert(out.ca_file, ca.get());
  write_cert(out.cert_file, cert.get());
  write_key(out.key_file, key.get());
  return out;
}

}  // namespace r42::testing
