// TLS through OpenSSL with memory buffers in place of the socket.
#include "tds/Tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>

#include "tds/Wire.h"

namespace testserver {

namespace {

std::string lastError(const char* what) {
    char text[256] = "";
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    ERR_clear_error();
    return std::string(what) + ": " + text;
}

template <typename T, void (*Free)(T*)>
struct Freer {
    void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Freer<X509, X509_free>>;

// A server without a certificate of its own makes a self-signed one at start-up under this name.
Certificate selfSigned(EVP_PKEY* key) {
    Certificate cert(X509_new());
    if (!cert) throw std::runtime_error(lastError("X509_new"));
    X509_set_version(cert.get(), 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("SSL_Self_Signed_Fallback"), -1,
                               -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509_set_pubkey(cert.get(), key);
    if (X509_sign(cert.get(), key, EVP_sha256()) == 0) throw std::runtime_error(lastError("X509_sign"));
    return cert;
}

}  // namespace

TlsContext::TlsContext(const std::string& certificateFile, const std::string& keyFile) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (!ctx_) throw std::runtime_error(lastError("SSL_CTX_new"));
    // TDS 7.x carries TLS up to 1.2; session tickets would arrive after the handshake, where a
    // client that drops TLS after the login reads plain packets.
    SSL_CTX_set_max_proto_version(ctx_, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx_, SSL_OP_NO_TICKET);
    if (!certificateFile.empty()) {
        // What SQL Server presents once an administrator has installed a certificate: the chain
        // from the file, so that a client holding only the root can build the path.
        if (SSL_CTX_use_certificate_chain_file(ctx_, certificateFile.c_str()) != 1)
            throw std::runtime_error(lastError(("certificate " + certificateFile).c_str()));
        if (SSL_CTX_use_PrivateKey_file(ctx_, keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error(lastError(("key " + keyFile).c_str()));
        if (SSL_CTX_check_private_key(ctx_) != 1)
            throw std::runtime_error(lastError("the key does not belong to the certificate"));
        return;
    }
    // An elliptic-curve key is made in a moment, where RSA would hold up every start.
    Key key(EVP_EC_gen("P-256"));
    if (!key) throw std::runtime_error(lastError("EVP_EC_gen"));
    Certificate cert = selfSigned(key.get());
    if (SSL_CTX_use_certificate(ctx_, cert.get()) != 1 || SSL_CTX_use_PrivateKey(ctx_, key.get()) != 1)
        throw std::runtime_error(lastError("certificate"));
}

TlsContext::~TlsContext() { SSL_CTX_free(ctx_); }

TlsChannel::TlsChannel(TlsContext& context) {
    ssl_ = SSL_new(context.native());
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    if (!ssl_ || !in_ || !out_) throw std::runtime_error(lastError("SSL_new"));
    SSL_set_bio(ssl_, in_, out_);
    SSL_set_accept_state(ssl_);
}

TlsChannel::~TlsChannel() { SSL_free(ssl_); }

std::string TlsChannel::drain() {
    std::string out;
    char buf[16384];
    for (;;) {
        const int n = BIO_read(out_, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

bool TlsChannel::handshake(std::string_view in, std::string& out) {
    if (!in.empty()) BIO_write(in_, in.data(), static_cast<int>(in.size()));
    const int r = SSL_do_handshake(ssl_);
    out += drain();
    if (r == 1) return true;
    const int e = SSL_get_error(ssl_, r);
    if (e == SSL_ERROR_WANT_READ) return false;
    throw ProtocolError(lastError("TLS handshake"));
}

std::string TlsChannel::decrypt(std::string_view records) {
    if (!records.empty()) BIO_write(in_, records.data(), static_cast<int>(records.size()));
    std::string text;
    char buf[16384];
    for (;;) {
        const int n = SSL_read(ssl_, buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        const int e = SSL_get_error(ssl_, n);
        if (e == SSL_ERROR_WANT_READ) break;
        if (e == SSL_ERROR_ZERO_RETURN) break;  // the client's close_notify: the socket's end follows
        throw ProtocolError(lastError("TLS record"));
    }
    return text;
}

std::string TlsChannel::encrypt(std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const int n = SSL_write(ssl_, text.data() + done, static_cast<int>(text.size() - done));
        if (n <= 0) throw ProtocolError(lastError("TLS write"));
        done += static_cast<std::size_t>(n);
    }
    return drain();
}

}  // namespace testserver
