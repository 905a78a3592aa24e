/*
 * Makes and stores a private certificate authority and a server certificate signed by it, and
 * builds the TLS context that serves with them. The PEM files in the folder are the only state
 * passed between steps: Update checks them and remakes what no longer fits, Renew remakes both,
 * and MakeServerContext and the getters read them afresh. The authority must be stored before a
 * server certificate is made, and a new authority always brings a new server certificate. Names
 * pass through Signable first, so that the certificate carries only what the authority's name
 * constraints permit. Reading a file gives null on failure, while making or storing one throws.
 */
#include "WebCertificate.h"
#include "NetworkAddresses.h"

#include "FileUtilities.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstdio>
#include <functional>
#include <stdexcept>

using namespace Joyvane;

namespace {

// The free function is part of the type, so the deleter holds no data and the pointer is as small
// as a raw one. unique_ptr does not call it for null.
template <typename T, void (*Free)(T*)> struct Freer {
    void operator()(T* pointer) const { Free(pointer); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Freer<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;

constexpr long Day = 24 * 60 * 60;
constexpr int AuthorityDays = 3650;
// Apple's devices refuse a server certificate of a user's own authority valid for longer.
constexpr int ServerDays = 825;
// Certificates are replaced this long before they expire: a server certificate of 825 days is
// remade by the first Update from day 795 on.
constexpr int RenewDays = 30;
// A phone's clock may be behind the desktop's.
constexpr long Backdate = Day;

// What the authority may sign for: the networks a LAN uses. A desktop known only by a public
// address gets no certificate for it.
struct Network {
    // Host byte order, with the bits outside the mask zero; otherwise the comparison in IsPrivate
    // could never match.
    uint32_t address;
    uint32_t mask;
};
// Used twice: written into the authority's name constraints and consulted by Signable. An existing
// authority keeps the constraints it was made with, so changing this table calls for a new
// authority.
constexpr std::array<Network, 6> PrivateNetworks = {{
    {0x0A000000, 0xFF000000}, // 10.0.0.0/8
    {0xAC100000, 0xFFF00000}, // 172.16.0.0/12
    {0xC0A80000, 0xFFFF0000}, // 192.168.0.0/16
    {0xA9FE0000, 0xFFFF0000}, // 169.254.0.0/16, link-local
    {0x64400000, 0xFFC00000}, // 100.64.0.0/10, shared address space
    {0x7F000000, 0xFF000000}, // 127.0.0.0/8, loopback
}};
constexpr const char* LocalDomain = "local";

bool IsPrivate(uint32_t address) {
    return std::any_of(PrivateNetworks.begin(), PrivateNetworks.end(),
                       [&](const Network& n) { return (address & n.mask) == n.address; });
}

std::string Lower(std::string text) {
    // tolower is undefined for negative values other than EOF, hence the unsigned char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A name a certificate can carry: labels of letters, digits and hyphens.
bool IsHostName(const std::string& name) {
    // 253 characters is the longest a DNS name can be in text. The dot checks rule out empty
    // labels.
    if (name.empty() || name.size() > 253 || name.front() == '.' || name.back() == '.' ||
        name.find("..") != std::string::npos) {
        return false;
    }
    // This also keeps commas and colons out, which matters because hosts are pasted into OpenSSL's
    // comma-separated extension text, where they would start another entry.
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) != 0 || c == '-' || c == '.';
    });
}

// A permitted DNS subtree holds the name itself and every name below it.
bool IsUnder(const std::string& name, const std::string& subtree) {
    // "pc.local" is under "local" because the character before the suffix, at 8 - 5 - 1 = 2, is a
    // dot. "mylocal" is not: its character at 1 is a "y".
    return name == subtree || (name.size() > subtree.size() && name.ends_with(subtree) &&
                               name[name.size() - subtree.size() - 1] == '.');
}

Key MakeKey() {
    Key key(EVP_EC_gen("P-256"));
    if (!key) {
        throw std::runtime_error("Could not make a key for the secure link.");
    }
    return key;
}

// Null for a file that is absent or does not parse; Update treats both as a reason to make a new
// one.
Key ReadKey(const std::string& path) {
    Bio bio(BIO_new_file(path.c_str(), "r"));
    return Key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

Certificate ReadCertificate(const std::string& path) {
    Bio bio(BIO_new_file(path.c_str(), "r"));
    return Certificate(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

bool LastsLongEnough(X509* certificate) {
    // X509_cmp_time gives 0 for a time it cannot read, so such a certificate counts as expiring
    // and is replaced.
    time_t soon = time(nullptr) + RenewDays * Day;
    return X509_cmp_time(X509_get0_notAfter(certificate), &soon) > 0;
}

// The value is in the syntax of OpenSSL's configuration files. The context tells it where to find
// keys: "hash" reads the certificate's public key, which must be set by then, and "keyid" reads
// the issuer's key identifier. The certificate takes a copy, so the extension is freed on both
// paths.
void AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (extension == nullptr || X509_add_ext(certificate, extension, -1) != 1) {
        X509_EXTENSION_free(extension);
        throw std::runtime_error("Could not make a certificate for the secure link.");
    }
    X509_EXTENSION_free(extension);
}

// A version 3 certificate with a random serial number, valid for days from a day ago, named
// commonName, for key; its issuer and extensions are the caller's.
Certificate StartCertificate(EVP_PKEY* key, int days, const std::string& commonName) {
    Certificate certificate(X509_new());
    std::unique_ptr<BIGNUM, Freer<BIGNUM, BN_free>> serial(BN_new());
    // Points into the certificate and is not freed separately. When the certificate is null, the
    // first test below stops the chain before the name is used.
    X509_NAME* name = certificate ? X509_get_subject_name(certificate.get()) : nullptr;
    if (!certificate || !serial || X509_set_version(certificate.get(), X509_VERSION_3) != 1 ||
        BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
        BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())) == nullptr ||
        X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -Backdate) == nullptr ||
        X509_gmtime_adj(X509_getm_notAfter(certificate.get()), days * Day) == nullptr ||
        X509_set_pubkey(certificate.get(), key) != 1 ||
        X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>("Joyvane Server"), -1, -1,
                                   0) != 1 ||
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                                   -1, 0) != 1) {
        throw std::runtime_error("Could not make a certificate for the secure link.");
    }
    return certificate;
}

// write returns 1 for success, as OpenSSL's PEM writers do.
std::string PemOf(const std::function<int(BIO*)>& write) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1) {
        throw std::runtime_error("Could not write a certificate for the secure link.");
    }
    char* data = nullptr;
    // The data belongs to the BIO and has no terminating zero, so it is copied by length before
    // the BIO is freed.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// Mode 0600, replaced whole.
void Store(const std::string& path, const std::string& text) {
    if (!WriteFileAtomically(path, [&](DataSink& sink) {
            // A short write makes the callback false, which fails the whole store.
            return sink.Write(text.data(), static_cast<int>(text.size())) ==
                   static_cast<int>(text.size());
        })) {
        throw std::runtime_error("Could not store the secure link's certificate in " + path + ".");
    }
}

void StoreKey(const std::string& path, EVP_PKEY* key) {
    Store(path, PemOf([&](BIO* bio) {
              // No cipher and no passphrase: the server must be able to load the key at start
              // without asking anyone.
              return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
          }));
}

void StoreCertificate(const std::string& path, X509* certificate) {
    Store(path, PemOf([&](BIO* bio) { return PEM_write_bio_X509(bio, certificate); }));
}

// The DNS names the authority may sign for, from its name constraints.
std::vector<std::string> PermittedHosts(X509* authority) {
    std::vector<std::string> hosts;
    // A decoded copy that must be freed here. Without the extension the list is empty, and then
    // Signable passes no host.
    auto* constraints = static_cast<NAME_CONSTRAINTS*>(
        X509_get_ext_d2i(authority, NID_name_constraints, nullptr, nullptr));
    if (constraints == nullptr) {
        return hosts;
    }
    for (int i = 0; i < sk_GENERAL_SUBTREE_num(constraints->permittedSubtrees); ++i) {
        const GENERAL_NAME* base =
            sk_GENERAL_SUBTREE_value(constraints->permittedSubtrees, i)->base;
        // Address subtrees are skipped, as Signable checks addresses against PrivateNetworks
        // instead.
        if (base->type == GEN_DNS) {
            const ASN1_IA5STRING* text = base->d.dNSName;
            hosts.emplace_back(reinterpret_cast<const char*>(text->data),
                               static_cast<std::size_t>(text->length));
        }
    }
    NAME_CONSTRAINTS_free(constraints);
    return hosts;
}

// names without those the authority may not sign for.
WebCertificate::Names Signable(const WebCertificate::Names& names, X509* authority) {
    // If the desktop was renamed since the authority was made, the new bare name is not permitted:
    // with "oldpc" and "local" permitted, "newpc" is dropped and "newpc.local" stays. Hosts come
    // out in lower case.
    WebCertificate::Names signable;
    for (uint32_t address : names.addresses) {
        if (IsPrivate(address)) {
            signable.addresses.push_back(address);
        }
    }
    const std::vector<std::string> permitted = PermittedHosts(authority);
    for (const std::string& host : names.hosts) {
        const std::string lower = Lower(host);
        if (IsHostName(lower) && std::any_of(permitted.begin(), permitted.end(),
                                             [&](auto& p) { return IsUnder(lower, p); })) {
            signable.hosts.push_back(lower);
        }
    }
    return signable;
}

// True when the certificate's alternative names hold every one of names.
bool Covers(X509* certificate, const WebCertificate::Names& names) {
    auto* alternatives = static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    if (alternatives == nullptr) {
        return false;
    }
    std::vector<uint32_t> addresses;
    std::vector<std::string> hosts;
    for (int i = 0; i < sk_GENERAL_NAME_num(alternatives); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(alternatives, i);
        if (name->type == GEN_IPADD && name->d.iPAddress->length == 4) {
            const unsigned char* b = name->d.iPAddress->data;
            addresses.push_back(static_cast<uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3]);
        } else if (name->type == GEN_DNS) {
            hosts.emplace_back(reinterpret_cast<const char*>(name->d.dNSName->data),
                               static_cast<std::size_t>(name->d.dNSName->length));
        }
    }
    GENERAL_NAMES_free(alternatives);
    const auto has = [](const auto& list, const auto& item) {
        return std::find(list.begin(), list.end(), item) != list.end();
    };
    // Names in the certificate beyond those asked for do no harm, so losing an address, such as
    // when a network goes down, does not cause a new certificate. Hosts are compared exactly,
    // which works because Signable lowers them both when signing and when checking.
    return std::all_of(names.addresses.begin(), names.addresses.end(),
                       [&](uint32_t a) { return has(addresses, a); }) &&
           std::all_of(names.hosts.begin(), names.hosts.end(),
                       [&](const std::string& h) { return has(hosts, h); });
}

} // namespace

WebCertificate::WebCertificate(const std::string& folder) : folder(folder) {}

WebCertificate::Names WebCertificate::DesktopNames() {
    Names names;
    names.addresses = LocalIPv4Addresses();
    names.addresses.push_back(0x7F000001);
    // One byte is held back and stays zero, since gethostname need not terminate a name it cuts
    // short.
    std::array<char, HOST_NAME_MAX + 1> buffer{};
    if (gethostname(buffer.data(), buffer.size() - 1) == 0 && buffer[0] != '\0') {
        // The full name goes first, where MakeAuthority looks for it. "Desk.lan" gives "desk.lan"
        // and "desk.local"; "desk" gives "desk" and "desk.local"; "desk.local" is listed once.
        const std::string host = Lower(buffer.data());
        const std::string shortName = host.substr(0, host.find('.'));
        names.hosts.push_back(host);
        if (shortName + "." + LocalDomain != host) {
            names.hosts.push_back(shortName + "." + LocalDomain);
        }
    }
    return names;
}

// Returns whether anything was made, in which case a context built earlier still holds the old
// certificate.
bool WebCertificate::Update(const Names& names) {
    bool made = false;
    Key authorityKey = ReadKey(GetAuthorityKeyPath());
    Certificate authority = ReadCertificate(GetAuthorityPath());
    // A new authority is made only when the old one is unusable, because devices that trust the
    // old one have to be given the new one.
    if (!authorityKey || !authority ||
        X509_check_private_key(authority.get(), authorityKey.get()) != 1 ||
        !LastsLongEnough(authority.get())) {
        MakeAuthority(names);
        authorityKey = ReadKey(GetAuthorityKeyPath());
        authority = ReadCertificate(GetAuthorityPath());
        made = true;
    }
    const Key key = ReadKey(GetKeyPath());
    const Certificate certificate = ReadCertificate(GetCertificatePath());
    // made is tested first, so after a new authority the rest is skipped. Coverage is judged
    // against the signable names: a name the authority cannot sign for would otherwise count as
    // missing at every call and cause a new certificate each time.
    if (made || !key || !certificate || X509_check_private_key(certificate.get(), key.get()) != 1 ||
        X509_verify(certificate.get(), authorityKey.get()) != 1 ||
        !LastsLongEnough(certificate.get()) ||
        !Covers(certificate.get(), Signable(names, authority.get()))) {
        MakeServerCertificate(names);
        made = true;
    }
    return made;
}

// The order matters, as the second step signs with the authority the first has just stored. This
// is also how a changed host name gets into the constraints.
void WebCertificate::Renew(const Names& names) {
    MakeAuthority(names);
    MakeServerCertificate(names);
}

void WebCertificate::MakeAuthority(const Names& names) {
    const Key key = MakeKey();
    // The first host is the host name itself.
    const std::string host = names.hosts.empty() ? "" : Lower(names.hosts.front());
    const Certificate authority = StartCertificate(
        key.get(), AuthorityDays, "Joyvane Server authority" + (host.empty() ? "" : " of " + host));
    // Issuer and subject are the same name, which makes this a self-signed root.
    X509_set_issuer_name(authority.get(), X509_get_subject_name(authority.get()));
    std::string permitted = "critical";
    for (const Network& network : PrivateNetworks) {
        permitted += ",permitted;IP:" + IPv4Text(network.address) + "/" + IPv4Text(network.mask);
    }
    permitted += std::string(",permitted;DNS:") + LocalDomain;
    // A host under "local" is already permitted by the line above, and one that is no valid host
    // name would upset the text.
    if (IsHostName(host) && !IsUnder(host, LocalDomain)) {
        permitted += ",permitted;DNS:" + host;
    }
    // A path length of 0 lets this authority sign end certificates but no further authorities.
    AddExtension(authority.get(), authority.get(), NID_basic_constraints,
                 "critical,CA:TRUE,pathlen:0");
    AddExtension(authority.get(), authority.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    // The server certificate's "keyid:always" copies this identifier and fails if it is absent.
    AddExtension(authority.get(), authority.get(), NID_subject_key_identifier, "hash");
    AddExtension(authority.get(), authority.get(), NID_name_constraints, permitted);
    // Signing comes after the last extension, since the signature covers them. The result is the
    // signature's size, 0 on failure.
    if (X509_sign(authority.get(), key.get(), EVP_sha256()) == 0) {
        throw std::runtime_error("Could not sign the secure link's authority.");
    }
    // The key first: a certificate without its key is made anew at the next start.
    StoreKey(GetAuthorityKeyPath(), key.get());
    StoreCertificate(GetAuthorityPath(), authority.get());
}

void WebCertificate::MakeServerCertificate(const Names& names) {
    const Key authorityKey = ReadKey(GetAuthorityKeyPath());
    const Certificate authority = ReadCertificate(GetAuthorityPath());
    if (!authorityKey || !authority) {
        throw std::runtime_error("The secure link's authority in " + folder + " does not load.");
    }
    const Names signable = Signable(names, authority.get());
    std::string alternatives;
    for (uint32_t address : signable.addresses) {
        alternatives += (alternatives.empty() ? "IP:" : ",IP:") + IPv4Text(address);
    }
    for (const std::string& host : signable.hosts) {
        alternatives += (alternatives.empty() ? "DNS:" : ",DNS:") + host;
    }
    // Each certificate gets a fresh key; the old one is not reused.
    const Key key = MakeKey();
    const Certificate certificate = StartCertificate(key.get(), ServerDays, "Joyvane Server");
    // Verifiers find the authority by this name, so it must equal the authority's subject exactly.
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(authority.get()));
    X509* issuer = authority.get();
    AddExtension(certificate.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(certificate.get(), issuer, NID_key_usage, "critical,digitalSignature");
    AddExtension(certificate.get(), issuer, NID_ext_key_usage, "serverAuth");
    AddExtension(certificate.get(), issuer, NID_subject_key_identifier, "hash");
    AddExtension(certificate.get(), issuer, NID_authority_key_identifier, "keyid:always");
    if (!alternatives.empty()) {
        AddExtension(certificate.get(), issuer, NID_subject_alt_name, alternatives);
    }
    if (X509_sign(certificate.get(), authorityKey.get(), EVP_sha256()) == 0) {
        throw std::runtime_error("Could not sign the secure link's certificate.");
    }
    // If the process stops between these two writes, the new key does not match the old
    // certificate, and the next Update notices and makes both again.
    StoreKey(GetKeyPath(), key.get());
    StoreCertificate(GetCertificatePath(), certificate.get());
}

std::shared_ptr<SSL_CTX> WebCertificate::MakeServerContext() const {
    std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
    // Only the server's own certificate is loaded, so a device must already hold the authority to
    // verify it. The files are read once, here: a renewed certificate is served only by a new
    // context.
    if (!context || SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1 ||
        SSL_CTX_use_certificate_file(context.get(), GetCertificatePath().c_str(),
                                     SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(context.get(), GetKeyPath().c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(context.get()) != 1) {
        throw std::runtime_error("The secure link's certificate in " + folder + " does not load.");
    }
    // A request is whole by its head, so a peer that closes without TLS's goodbye truncates
    // nothing.
    SSL_CTX_set_options(context.get(), SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
    // Buffers only while a connection has bytes in flight: idle pages cost little.
    SSL_CTX_set_mode(context.get(), SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ENABLE_PARTIAL_WRITE |
                                        SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    return context;
}

std::string WebCertificate::GetFingerprint() const {
    const Certificate certificate = ReadCertificate(GetCertificatePath());
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (!certificate || X509_digest(certificate.get(), EVP_sha256(), digest.data(), &size) != 1) {
        return "";
    }
    std::string text;
    // The first 8 bytes of the server certificate's SHA-256 digest, as in "0A FF ...", 23
    // characters in all. The text changes whenever the certificate is remade.
    for (unsigned int i = 0; i < 8 && i < size; ++i) {
        // Room for a space, two digits and the terminating zero.
        char pair[4];
        std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : " %02X", digest[i]);
        text += pair;
    }
    return text;
}

std::string WebCertificate::GetAuthorityDer() const {
    const Certificate authority = ReadCertificate(GetAuthorityPath());
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_X509 allocates the buffer itself, which must go back through
    // OPENSSL_free. An authority that does not load takes the same empty result as a failed
    // encoding.
    const int size = authority ? i2d_X509(authority.get(), &der) : -1;
    if (size <= 0) {
        return "";
    }
    std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
    OPENSSL_free(der);
    return bytes;
}
