#include "FuzzEntries.h"
#include "TempFolder.h"

#include "WebCertificate.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <memory>

namespace {

// The port's own context, over certificates made once in a folder of their own.
std::shared_ptr<SSL_CTX> ServerContext() {
    static JoyvaneTest::TempFolder folder("joyvane-fuzz-tls");
    static const std::shared_ptr<SSL_CTX> context = [] {
        WebCertificate certificate(folder.Path());
        certificate.Update(WebCertificate::Names{{0x7F000001}, {"fuzz", "fuzz.local"}});
        return certificate.MakeServerContext();
    }();
    return context;
}

} // namespace

namespace Fuzz {

int WebTlsHandshake(const uint8_t* data, size_t size) {
    std::unique_ptr<SSL, decltype(&SSL_free)> tls(SSL_new(ServerContext().get()), SSL_free);
    BIO* in = BIO_new_mem_buf(data, static_cast<int>(size));
    BIO* out = BIO_new(BIO_s_mem());
    BIO_set_mem_eof_return(in, -1);
    SSL_set_bio(tls.get(), in, out);
    SSL_set_accept_state(tls.get());
    ERR_clear_error();
    // As the port: the handshake as far as the bytes go, then what a request would be read as.
    if (SSL_do_handshake(tls.get()) == 1) {
        char buffer[2048];
        while (SSL_read(tls.get(), buffer, sizeof buffer) > 0) {
        }
    }
    Require(BIO_ctrl_pending(out) < 64 * 1024, "the answer to one flight stays small");
    ERR_clear_error();
    return 0;
}

} // namespace Fuzz
