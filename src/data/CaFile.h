// The trust anchor an operator names in ServerCA, looked at before anything connects.
#pragma once

#include <string>

enum class ECaFile {
    Good,        // readable, with at least one PEM certificate
    Unreadable,  // cannot be opened or read; Reason holds the system's text
    NotPem,      // no "-----BEGIN CERTIFICATE-----" block whose body decodes as base64 DER
};

// Reads Path whole and looks for a PEM certificate. Does not judge the certificate itself:
// the TLS library of the driver does that in the handshake.
ECaFile InspectCaFile(const std::string& path, std::string& reason);
