// Encryption and ServerCA as the job reads, refuses and reports them.
#include "job/EncryptionSettings.h"

#include "data/CaFile.h"
#include "switches/uProgramSwitch.h"

TOdbcSettings ReadOdbcSettings(std::string& EncryptionText) {
    TOdbcSettings settings(ProgramSwitch().GetSwitch("OdbcDriver", "DATA").AsString(),
                           ProgramSwitch().GetSwitch("OdbcOptions", "DATA").AsString());
    if (settings.Driver.empty()) settings.Driver = DefaultOdbcDriver();
    EncryptionText = ProgramSwitch().GetSwitch("Encryption", "DATA").AsString();
    if (!ParseEncryption(EncryptionText, settings.Encryption)) settings.Encryption = EEncryption::DriverDefault;
    settings.ServerCA = ProgramSwitch().GetSwitch("ServerCA", "DATA").AsString();
    return settings;
}

std::string EncryptionSettingsProblem(const TOdbcSettings& Settings, const std::string& EncryptionText) {
    EEncryption parsed = EEncryption::DriverDefault;
    if (!ParseEncryption(EncryptionText, parsed))
        return "Encryption in Abschnitt Data kennt nur die Werte required und off, nicht \"" + EncryptionText + "\"!";
    if (const std::string owned = OdbcOptionsOwnedKey(Settings.Options); !owned.empty())
        return "OdbcOptions darf " + owned +
               " nicht setzen: die Verschlüsselung bestimmen die Schalter Encryption und ServerCA in Abschnitt Data!";
    if (Settings.ServerCA.empty()) return "";
    if (Settings.Encryption == EEncryption::Off)
        return "ServerCA prüft das Zertifikat einer verschlüsselten Verbindung; mit Encryption=off gibt es keine!";
    if (DriverKindOf(Settings.Driver) == EDriverKind::WindowsSqlServer)
        return "ServerCA wirkt mit dem Treiber \"SQL Server\" nicht: er prüft Zertifikate nur gegen die "
               "Zertifikatsspeicher von Windows. Das Zertifikat der Zertifizierungsstelle dort einspielen und "
               "ServerCA leer lassen, oder als OdbcDriver \"ODBC Driver 18 for SQL Server\" wählen!";
    std::string reason;
    switch (InspectCaFile(Settings.ServerCA, reason)) {
        case ECaFile::Good: break;
        case ECaFile::Unreadable:
            return "ServerCA \"" + Settings.ServerCA + "\" kann nicht gelesen werden: " + reason;
        case ECaFile::NotPem:
            return "ServerCA \"" + Settings.ServerCA +
                   "\" enthält kein Zertifikat im PEM-Format (-----BEGIN CERTIFICATE-----)!";
    }
    if (UsesFreeTdsSection(Settings)) {
        // The file format has no quoting; the same refusal the data layer would give, but now.
        try {
            FreeTdsSection("Data Source=localhost", Settings);
        } catch (const std::exception&) {
            return "ServerCA \"" + Settings.ServerCA +
                   "\": ein Dateiname mit # oder ; kann FreeTDS nicht übergeben werden!";
        }
    }
    return "";
}

std::vector<TCheckFinding> EncryptionFindings(const TOdbcSettings& Settings) {
    std::vector<TCheckFinding> findings;
    auto warn = [&findings](const std::string& Text) { findings.push_back({false, Text, true}); };
    const EDriverKind kind = DriverKindOf(Settings.Driver);
    if (Settings.Encryption == EEncryption::Off) {
        warn("Encryption=off: die Verbindung ist nicht verschlüsselt; bietet der Server keine Verschlüsselung an, "
             "gehen Benutzer und Passwort lesbar über das Netz.");
        return findings;
    }
    if (kind == EDriverKind::WindowsSqlServer) {
        // Asked to encrypt, this driver trusts only certificates Windows trusts: nothing to warn of.
        if (Settings.Encryption == EEncryption::Required) return findings;
        warn("Der Treiber \"SQL Server\" kann eine Herabstufung nicht ablehnen: bietet der Server (oder ein "
             "Angreifer dazwischen) keine Verschlüsselung an, geht die Anmeldung lesbar über das Netz. "
             "Encryption=required verlangt sie (dann braucht der Server ein Zertifikat, dem Windows vertraut).");
        return findings;
    }
    if (Settings.ServerCA.empty()) {
        warn("Die Verbindung ist verschlüsselt, der Server aber nicht geprüft (ServerCA fehlt): das schützt vor "
             "Mithören und Herabstufung, nicht vor einem Angreifer, der sich als Server ausgibt.");
    } else if (kind == EDriverKind::Microsoft) {
        warn("ServerCA: der Treiber \"" + Settings.Driver + "\" liest die Datei nicht selbst; er prüft das "
             "Zertifikat gegen die Zertifikatsspeicher des Systems, in die die Zertifizierungsstelle gehört.");
    }
    return findings;
}
