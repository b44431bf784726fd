#pragma once

// The OpenSSL functions TLS sessions use, reached through a table filled on first use
// (see LazyLibrary). Private to platform/'s .cpp files: include it after every other
// header, then call OpenSSL by its own names (its macros too: they expand to calls of the
// names below). The linker catches any call that slipped past the table, since OpenSSL
// is not linked. Call OpenSslFunctions::Load() before the first call on every path.

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <string>

#define PLATFORM_OPENSSL_FUNCTIONS(X) \
  X(SSL_CTX_new) \
  X(SSL_CTX_free) \
  X(SSL_CTX_ctrl) \
  X(SSL_CTX_set_default_verify_paths) \
  X(SSL_CTX_load_verify_file) \
  X(SSL_CTX_use_certificate_chain_file) \
  X(SSL_CTX_use_PrivateKey_file) \
  X(SSL_CTX_check_private_key) \
  X(TLS_client_method) \
  X(TLS_server_method) \
  X(SSL_new) \
  X(SSL_free) \
  X(SSL_ctrl) \
  X(SSL_set_bio) \
  X(SSL_set_accept_state) \
  X(SSL_set_connect_state) \
  X(SSL_set_verify) \
  X(SSL_set_hostflags) \
  X(SSL_set1_host) \
  X(SSL_do_handshake) \
  X(SSL_read) \
  X(SSL_write) \
  X(SSL_shutdown) \
  X(SSL_get_error) \
  X(SSL_get_verify_result) \
  X(BIO_new) \
  X(BIO_free) \
  X(BIO_s_mem) \
  X(BIO_read) \
  X(BIO_write) \
  X(BIO_ctrl) \
  X(ERR_clear_error) \
  X(ERR_peek_error) \
  X(ERR_reason_error_string) \
  X(ERR_error_string_n) \
  X(X509_verify_cert_error_string) \
  X(SSL_get1_peer_certificate) \
  X(X509_digest) \
  X(X509_free) \
  X(EVP_sha256) \
  X(SSL_get1_session) \
  X(SSL_set_session) \
  X(SSL_SESSION_free) \
  X(SSL_session_reused) \
  X(SSL_get_peer_cert_chain) \
  X(OPENSSL_sk_num) \
  X(OPENSSL_sk_value) \
  X(CRYPTO_memcmp)

namespace platform {

struct OpenSslFunctions {
#define PLATFORM_OPENSSL_MEMBER(name) decltype(&::name) name = nullptr;
  PLATFORM_OPENSSL_FUNCTIONS(PLATFORM_OPENSSL_MEMBER)
#undef PLATFORM_OPENSSL_MEMBER

  // Opens libssl (and with it libcrypto) once; false with *error set when it is missing.
  static bool Load(std::string* error);
  static bool Loaded();
  static const OpenSslFunctions& Get();
};

}  // namespace platform

// The table's own file names the entries as members, not as calls.
#ifndef PLATFORM_OPENSSL_TABLE_DEFINITION
#define SSL_CTX_new (::platform::OpenSslFunctions::Get().SSL_CTX_new)
#define SSL_CTX_free (::platform::OpenSslFunctions::Get().SSL_CTX_free)
#define SSL_CTX_ctrl (::platform::OpenSslFunctions::Get().SSL_CTX_ctrl)
#define SSL_CTX_set_default_verify_paths (::platform::OpenSslFunctions::Get().SSL_CTX_set_default_verify_paths)
#define SSL_CTX_load_verify_file (::platform::OpenSslFunctions::Get().SSL_CTX_load_verify_file)
#define SSL_CTX_use_certificate_chain_file (::platform::OpenSslFunctions::Get().SSL_CTX_use_certificate_chain_file)
#define SSL_CTX_use_PrivateKey_file (::platform::OpenSslFunctions::Get().SSL_CTX_use_PrivateKey_file)
#define SSL_CTX_check_private_key (::platform::OpenSslFunctions::Get().SSL_CTX_check_private_key)
#define TLS_client_method (::platform::OpenSslFunctions::Get().TLS_client_method)
#define TLS_server_method (::platform::OpenSslFunctions::Get().TLS_server_method)
#define SSL_new (::platform::OpenSslFunctions::Get().SSL_new)
#define SSL_free (::platform::OpenSslFunctions::Get().SSL_free)
#define SSL_ctrl (::platform::OpenSslFunctions::Get().SSL_ctrl)
#define SSL_set_bio (::platform::OpenSslFunctions::Get().SSL_set_bio)
#define SSL_set_accept_state (::platform::OpenSslFunctions::Get().SSL_set_accept_state)
#define SSL_set_connect_state (::platform::OpenSslFunctions::Get().SSL_set_connect_state)
#define SSL_set_verify (::platform::OpenSslFunctions::Get().SSL_set_verify)
#define SSL_set_hostflags (::platform::OpenSslFunctions::Get().SSL_set_hostflags)
#define SSL_set1_host (::platform::OpenSslFunctions::Get().SSL_set1_host)
#define SSL_do_handshake (::platform::OpenSslFunctions::Get().SSL_do_handshake)
#define SSL_read (::platform::OpenSslFunctions::Get().SSL_read)
#define SSL_write (::platform::OpenSslFunctions::Get().SSL_write)
#define SSL_shutdown (::platform::OpenSslFunctions::Get().SSL_shutdown)
#define SSL_get_error (::platform::OpenSslFunctions::Get().SSL_get_error)
#define SSL_get_verify_result (::platform::OpenSslFunctions::Get().SSL_get_verify_result)
#define BIO_new (::platform::OpenSslFunctions::Get().BIO_new)
#define BIO_free (::platform::OpenSslFunctions::Get().BIO_free)
#define BIO_s_mem (::platform::OpenSslFunctions::Get().BIO_s_mem)
#define BIO_read (::platform::OpenSslFunctions::Get().BIO_read)
#define BIO_write (::platform::OpenSslFunctions::Get().BIO_write)
#define BIO_ctrl (::platform::OpenSslFunctions::Get().BIO_ctrl)
#define ERR_clear_error (::platform::OpenSslFunctions::Get().ERR_clear_error)
#define ERR_peek_error (::platform::OpenSslFunctions::Get().ERR_peek_error)
#define ERR_reason_error_string (::platform::OpenSslFunctions::Get().ERR_reason_error_string)
#define ERR_error_string_n (::platform::OpenSslFunctions::Get().ERR_error_string_n)
#define X509_verify_cert_error_string (::platform::OpenSslFunctions::Get().X509_verify_cert_error_string)
#define SSL_get1_peer_certificate (::platform::OpenSslFunctions::Get().SSL_get1_peer_certificate)
#define X509_digest (::platform::OpenSslFunctions::Get().X509_digest)
#define X509_free (::platform::OpenSslFunctions::Get().X509_free)
#define EVP_sha256 (::platform::OpenSslFunctions::Get().EVP_sha256)
#define CRYPTO_memcmp (::platform::OpenSslFunctions::Get().CRYPTO_memcmp)
#define SSL_get1_session (::platform::OpenSslFunctions::Get().SSL_get1_session)
#define SSL_set_session (::platform::OpenSslFunctions::Get().SSL_set_session)
#define SSL_SESSION_free (::platform::OpenSslFunctions::Get().SSL_SESSION_free)
#define SSL_session_reused (::platform::OpenSslFunctions::Get().SSL_session_reused)
#define SSL_get_peer_cert_chain (::platform::OpenSslFunctions::Get().SSL_get_peer_cert_chain)
#define OPENSSL_sk_num (::platform::OpenSslFunctions::Get().OPENSSL_sk_num)
#define OPENSSL_sk_value (::platform::OpenSslFunctions::Get().OPENSSL_sk_value)
#endif
