// The ODBC driver: unixODBC with FreeTDS on Linux, the system's driver manager on Windows.
#pragma once

#include "data/ConnectionString.h"
#include "data/DataDriver.h"

#include <memory>

// A driver that translates each connection string for Settings and opens it through ODBC.
std::shared_ptr<IDataDriver> CreateOdbcDriver(const TOdbcSettings& settings);

// FreeTDS's error numbers for a connect that failed after the TCP connection stood (the
// handshake: no encryption offered where it is required, a certificate rejected) and for a
// server it could not reach at all.
inline constexpr long FreeTdsConnectionFailed = 20002;
inline constexpr long FreeTdsUnreachable = 20009;

// The texts a login gets in place of the driver's when encryption is required and did not
// come about: without a ServerCA, the server offered none (or the handshake failed); with
// one, the certificate did not pass (FreeTDS tells the two apart to no one). Either way no
// LOGIN7, so no password, left.
inline constexpr const char* NoEncryptionText =
    "Der Server bietet keine Verschlüsselung an, oder sie kam nicht zustande: Benutzer und Passwort "
    "wurden nicht gesendet.";
inline constexpr const char* CertificateRejectedText =
    "Das Zertifikat des Servers wurde nicht anerkannt (nicht von der Zertifizierungsstelle in ServerCA "
    "unterschrieben, abgelaufen oder auf einen anderen Hostnamen ausgestellt), oder der Server bietet "
    "keine Verschlüsselung an: Benutzer und Passwort wurden nicht gesendet.";

// The text for a failed connect of these settings' driver when it is one of the above; null
// when the driver's own text stands.
const char* EncryptionFailureText(const EDatabaseError& error, const TOdbcSettings& settings);
