// Looking at a ServerCA file: the driver would only say that the handshake failed.
#include "data/CaFile.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Whether Body is base64 (blanks and line breaks between) of a DER SEQUENCE, as every X.509
// certificate is.
bool isCertificateBody(const std::string& body)
{
    std::string bytes;
    unsigned bits = 0;
    int count = 0;
    bool padded = false;
    for (char c : body) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        if (c == '=') {
            padded = true;
            continue;
        }
        const int v = base64Value(c);
        if (v < 0 || padded)
            return false;
        bits = (bits << 6) | static_cast<unsigned>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return bytes.size() > 16 && static_cast<unsigned char>(bytes[0]) == 0x30;
}

} // namespace

ECaFile InspectCaFile(const std::string& path, std::string& reason)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        reason = std::strerror(errno);
        return ECaFile::Unreadable;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        reason = std::strerror(errno);
        return ECaFile::Unreadable;
    }
    const std::string pem = text.str();
    static const std::string begin = "-----BEGIN CERTIFICATE-----";
    static const std::string end = "-----END CERTIFICATE-----";
    for (size_t at = pem.find(begin); at != std::string::npos; at = pem.find(begin, at + 1)) {
        const size_t bodyStart = at + begin.size();
        const size_t bodyEnd = pem.find(end, bodyStart);
        if (bodyEnd == std::string::npos)
            break;
        if (isCertificateBody(pem.substr(bodyStart, bodyEnd - bodyStart)))
            return ECaFile::Good;
    }
    return ECaFile::NotPem;
}
