// TLS as SQL Server offers it: the certificate an administrator installed, or else a self-signed
// one made at start-up, and one TLS state per connection that the caller feeds and drains, so that its records can travel inside TDS packets.
#pragma once

#include <string>
#include <string_view>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct bio_st BIO;

namespace testserver {

class TlsContext {
public:
    // Presents the PEM certificate (chain) in certificateFile with the key in keyFile; with no
    // files, makes a new key and a self-signed certificate. Throws std::runtime_error when a file
    // cannot be read, the key does not belong to the certificate, or the TLS library fails.
    explicit TlsContext(const std::string& certificateFile = "", const std::string& keyFile = "");
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    SSL_CTX* native() const { return ctx_; }

private:
    SSL_CTX* ctx_ = nullptr;
};

class TlsChannel {
public:
    explicit TlsChannel(TlsContext& context);
    ~TlsChannel();
    TlsChannel(const TlsChannel&) = delete;
    TlsChannel& operator=(const TlsChannel&) = delete;

    // Takes the client's handshake bytes and appends the answer to `out`; true once the
    // handshake is complete. A failed handshake is a ProtocolError.
    bool handshake(std::string_view in, std::string& out);
    // Records received, as the text they carry (possibly nothing yet, for a part of a record).
    std::string decrypt(std::string_view records);
    // Text to send, as records.
    std::string encrypt(std::string_view text);

private:
    std::string drain();

    SSL* ssl_ = nullptr;
    BIO* in_ = nullptr;   // owned by ssl_
    BIO* out_ = nullptr;  // owned by ssl_
};

}  // namespace testserver
