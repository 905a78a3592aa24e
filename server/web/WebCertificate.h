#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The secure page's certificates, kept in the per-user data folder: a small certificate
// authority of this desktop and a server certificate it signs for the desktop's names. The
// authority's key never leaves the folder; both keys are files of mode 0600. The authority may
// sign only for private, link-local and loopback addresses, names under .local and the host name
// it was made on, so that a phone that trusts it trusts nothing else to it.
class WebCertificate {
public:
    static constexpr const char* AuthorityKeyName = "web-authority.key";
    static constexpr const char* AuthorityName = "web-authority.crt";
    static constexpr const char* KeyName = "web-server.key";
    static constexpr const char* CertificateName = "web-server.crt";

    // What the server certificate is for; the first host is the host name.
    struct Names {
        std::vector<uint32_t> addresses;
        std::vector<std::string> hosts;
    };

    // Nothing is read or made before Update.
    explicit WebCertificate(const std::string& folder);

    // The desktop's names now: LocalIPv4Addresses(), the loopback address, the host name and
    // NAME.local.
    static Names DesktopNames();

    // Makes what is missing, damaged or short: the authority when its key and certificate are not
    // a pair, the server certificate when it is not the authority's, expires within 30 days, or
    // lacks one of names the authority may sign for. True when something was made; throws
    // std::runtime_error when the files cannot be written.
    bool Update(const Names& names);
    // Makes both anew, for names.
    void Renew(const Names& names);

    // The server's TLS context from the files: its certificate and key, TLS 1.2 and 1.3 only.
    // Throws std::runtime_error when the files do not load.
    std::shared_ptr<SSL_CTX> MakeServerContext() const;
    // The server certificate's SHA-256 fingerprint as a phone shows it, its first eight bytes
    // in pairs of upper-case hexadecimal digits: "3A 7F 00 …". Empty when there is none.
    std::string GetFingerprint() const;
    // The authority's certificate in DER, as phones install it; empty when there is none.
    std::string GetAuthorityDer() const;

    std::string GetAuthorityPath() const { return folder + "/" + AuthorityName; }
    std::string GetAuthorityKeyPath() const { return folder + "/" + AuthorityKeyName; }
    std::string GetCertificatePath() const { return folder + "/" + CertificateName; }
    std::string GetKeyPath() const { return folder + "/" + KeyName; }

private:
    // Permitted to sign for the first of names' hosts, the host name, besides the networks.
    void MakeAuthority(const Names& names);
    void MakeServerCertificate(const Names& names);

    std::string folder;
};
