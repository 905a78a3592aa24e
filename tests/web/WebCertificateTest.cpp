// The desktop's authority and server certificate in a temporary folder: made once, made anew
// only for a name they lack, a damaged file or a renewal, and always a chain that a strict
// verifier accepts for every name it carries.
#include "Files.h"
#include "TempFolder.h"

#include "WebCertificate.h"

#include "FileUtilities.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Joyvane;
using namespace JoyvaneTest;

// Runs WebCertificate on real files in temporary folders and judges the result from outside: modes
// by stat, the authority by its file's bytes, and the chain by OpenSSL's own verifier in Verifies.
// A changed fingerprint shows a new server certificate and changed authority bytes a new
// authority, so the tests can tell which of the two was replaced. The two table tests give each
// case a folder of its own, brought to the same state by a first Update, so no case depends on
// another. Addresses are numbers with the first octet in the highest byte: 0x7F000001 is
// 127.0.0.1.
constexpr uint32_t Loopback = 0x7F000001;
constexpr uint32_t Home = 0xC0A8010A;   // 192.168.1.10
constexpr uint32_t Office = 0x0A000005; // 10.0.0.5
constexpr uint32_t Public = 0x08080808; // 8.8.8.8

// A file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

// Null when the file is missing or holds no readable certificate; only the first certificate in it
// is read.
Certificate Load(const std::string& path) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(path.c_str(), "r"), BIO_free);
    return Certificate(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr,
                       X509_free);
}

// Whether a strict verifier that trusts the authority alone accepts the server certificate for
// a name: an address in dotted form or a host name.
bool Verifies(const WebCertificate& certificate, const std::string& name) {
    Certificate authority = Load(certificate.GetAuthorityPath());
    Certificate server = Load(certificate.GetCertificatePath());
    // Locals are destroyed in reverse order, so the context goes before the store and the
    // certificates it points to.
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(),
                                                                  X509_STORE_free);
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(),
                                                                            X509_STORE_CTX_free);
    // The last argument of the init call would hold intermediate certificates. With none given,
    // the server certificate has to be signed by the authority directly.
    if (!authority || !server || X509_STORE_add_cert(store.get(), authority.get()) != 1 ||
        X509_STORE_CTX_init(context.get(), store.get(), server.get(), nullptr) != 1) {
        return false;
    }
    // The parameters stay owned by the context and must not be freed here.
    X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context.get());
    X509_VERIFY_PARAM_set_flags(parameters, X509_V_FLAG_X509_STRICT);
    X509_VERIFY_PARAM_set_purpose(parameters, X509_PURPOSE_SSL_SERVER);
    if (X509_VERIFY_PARAM_set1_ip_asc(parameters, name.c_str()) != 1) {
        X509_VERIFY_PARAM_set1_host(parameters, name.c_str(), 0);
    }
    return X509_verify_cert(context.get()) == 1;
}

class WebCertificateFiles : public ::testing::Test {
protected:
    static WebCertificate::Names Names(std::vector<uint32_t> addresses,
                                       std::vector<std::string> hosts = {"desk", "desk.local"}) {
        return {std::move(addresses), std::move(hosts)};
    }

    // The folder is declared before the certificate because members are built in that order and
    // the certificate needs its path; it is also removed last.
    TempFolder folder{"joyvane-web-certificate"};
    WebCertificate certificate{folder.Path()};
};

TEST_F(WebCertificateFiles, FirstUpdateMakesPrivateKeysAndAChainForEveryName) {
    EXPECT_EQ(certificate.GetFingerprint(), "");
    ASSERT_TRUE(certificate.Update(Names({Home, Loopback})));
    for (const std::string& path :
         {certificate.GetAuthorityKeyPath(), certificate.GetKeyPath(),
          certificate.GetAuthorityPath(), certificate.GetCertificatePath()}) {
        struct stat status {};
        ASSERT_EQ(stat(path.c_str(), &status), 0) << path;
        // The mask drops the file type bits. Owner-only access is expected of the certificates as
        // well as the keys.
        EXPECT_EQ(status.st_mode & 0777, 0600u) << path;
    }
    for (const std::string name : {"192.168.1.10", "127.0.0.1", "desk", "desk.local"}) {
        EXPECT_TRUE(Verifies(certificate, name)) << name;
    }
    // Near misses: the neighbour of an address that is included, an address in another private
    // range, and another name under .local.
    for (const std::string name : {"192.168.1.11", "10.0.0.5", "other.local", "example.com"}) {
        EXPECT_FALSE(Verifies(certificate, name)) << name;
    }
    const std::string fingerprint = certificate.GetFingerprint();
    // Pairs of hex digits with a space between them: 8 pairs take 16 digits and 7 spaces, which
    // makes 23.
    EXPECT_EQ(fingerprint.size(), 23u) << fingerprint;
    EXPECT_EQ(fingerprint.find_first_not_of("0123456789ABCDEF "), std::string::npos);
    EXPECT_EQ(fingerprint[2], ' ');
}

// After a first update for 192.168.1.10 and 127.0.0.1 as desk: what a later update finds.
TEST_F(WebCertificateFiles, OnlyANameTheCertificateLacksMakesItAnewAndTheAuthorityStays) {
    // madeAnew is both the result expected of the second Update and whether the fingerprint
    // changes. The names in verified must hold afterwards either way, so where nothing is made
    // they are checked against the old certificate.
    struct Case {
        const char* change;
        WebCertificate::Names names;
        bool madeAnew;
        std::vector<std::string> verified;
    };
    const Case cases[] = {
        {"the same names", Names({Home, Loopback}), false, {"192.168.1.10"}},
        {"an address gone", Names({Loopback}), false, {"192.168.1.10"}},
        {"an address added", Names({Home, Office, Loopback}), true, {"192.168.1.10", "10.0.0.5"}},
        {"an address moved", Names({Office, Loopback}), true, {"10.0.0.5", "127.0.0.1"}},
        // Its authority may not sign for a public address: nothing to make.
        {"a public address", Names({Home, Public, Loopback}), false, {"192.168.1.10"}},
        {"a new name under .local",
         Names({Home, Loopback}, {"desk", "desk.local", "den.local"}),
         true,
         {"den.local", "desk.local"}},
        // Nor for a host name it was not made on.
        {"another host name", Names({Home, Loopback}, {"den"}), false, {"desk"}},
    };
    for (const Case& c : cases) {
        TempFolder caseFolder{"joyvane-web-certificate"};
        WebCertificate files(caseFolder.Path());
        ASSERT_TRUE(files.Update(Names({Home, Loopback})));
        const std::string authority = ReadFile(files.GetAuthorityPath());
        const std::string fingerprint = files.GetFingerprint();
        EXPECT_EQ(files.Update(c.names), c.madeAnew) << c.change;
        EXPECT_EQ(files.GetFingerprint() != fingerprint, c.madeAnew) << c.change;
        EXPECT_EQ(ReadFile(files.GetAuthorityPath()), authority) << c.change;
        for (const std::string& name : c.verified) {
            EXPECT_TRUE(Verifies(files, name)) << c.change << ": " << name;
        }
        // Checked for every case, including those that asked for these very names; having
        // "den.local" does not make "den" valid.
        EXPECT_FALSE(Verifies(files, "8.8.8.8")) << c.change;
        EXPECT_FALSE(Verifies(files, "den")) << c.change;
    }
}

TEST_F(WebCertificateFiles, DamagedOrMissingFilesAndRenewalMakeAWholeChainAgain) {
    struct Case {
        const char* damage;
        std::function<void(WebCertificate&)> apply;
        bool newAuthority;
    };
    // The file still exists and begins like a certificate, so only parsing it shows the damage,
    // unlike the cases that delete a file.
    const auto overwrite = [](const std::string& path) {
        std::ofstream(path, std::ios::trunc) << "-----BEGIN CERTIFICATE-----\nnot one\n";
    };
    const Case cases[] = {
        {"server certificate damaged",
         [&](WebCertificate& c) { overwrite(c.GetCertificatePath()); }, false},
        {"server key missing", [](WebCertificate& c) { DeleteFile(c.GetKeyPath()); }, false},
        {"server key of another pair",
         [&](WebCertificate& c) {
             // This key is sound in itself and fails only when compared with the certificate. The
             // other folder lasts until the lambda returns, which is after the copy.
             TempFolder other{"joyvane-web-certificate"};
             WebCertificate elsewhere(other.Path());
             elsewhere.Update(Names({Home}));
             CopyFile(elsewhere.GetKeyPath(), c.GetKeyPath());
         },
         false},
        {"authority damaged", [&](WebCertificate& c) { overwrite(c.GetAuthorityPath()); }, true},
        {"authority key missing", [](WebCertificate& c) { DeleteFile(c.GetAuthorityKeyPath()); },
         true},
        {"renewed",
         [](WebCertificate& c) {
             // Nothing is damaged in this case, yet the authority has to change too.
             c.Renew(Names({Home, Loopback}));
         },
         true},
    };
    for (const Case& c : cases) {
        TempFolder caseFolder{"joyvane-web-certificate"};
        WebCertificate files(caseFolder.Path());
        ASSERT_TRUE(files.Update(Names({Home, Loopback})));
        const std::string authority = ReadFile(files.GetAuthorityPath());
        const std::string fingerprint = files.GetFingerprint();
        c.apply(files);
        // The result is not checked, because after a renewal there may be nothing left to do. The
        // second Update must then find everything in order; a true there would mean that the
        // repair never settles.
        files.Update(Names({Home, Loopback}));
        EXPECT_EQ(files.Update(Names({Home, Loopback})), false) << c.damage << ": not settled";
        // Holds even where only the key was lost: a certificate is bound to its key, so a new key
        // needs a new certificate.
        EXPECT_NE(files.GetFingerprint(), fingerprint) << c.damage;
        EXPECT_EQ(ReadFile(files.GetAuthorityPath()) != authority, c.newAuthority) << c.damage;
        EXPECT_TRUE(Verifies(files, "192.168.1.10")) << c.damage;
        // Verifies reads only the two certificates, so the server's key comes into play here.
        EXPECT_NO_THROW(files.MakeServerContext()) << c.damage;
    }
}

TEST_F(WebCertificateFiles, AFolderThatCannotBeWrittenSaysSo) {
    // The temporary folder exists but this subfolder does not. Update has to throw, because false
    // already means that nothing needed making.
    WebCertificate nowhere(folder.Path() + "/missing");
    EXPECT_THROW(nowhere.Update(Names({Home})), std::runtime_error);
    EXPECT_THROW(nowhere.MakeServerContext(), std::runtime_error);
}

} // namespace
