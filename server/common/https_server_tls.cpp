/*
 * Loads the server's TLS identity and notes when a client's handshake ends. Both PEM files are
 * read into memory and tried together in a throwaway GnuTLS credentials object, so a mismatch
 * shows up as an error text before serving. Separately, the hook that OnConnection installs on a
 * session marks that session's connection as past its handshake.
 */
#include "server/common/https_server_tls.h"

#include "server/common/bounded_file.h"
#include "server/common/https_server_impl.h"

namespace tarnwick {
namespace {

constexpr std::size_t kMaxPemFile = 1024 * 1024;

// Whether the key belongs to the certificate and GnuTLS can use both.
bool CertificateAndKeyUsable(const std::string& cert, const std::string& key) {
    gnutls_certificate_credentials_t credentials = nullptr;
    if (gnutls_certificate_allocate_credentials(&credentials) < 0) {
        return false;
    }
    // gnutls_datum_t has only a non-const pointer, hence the casts; the import reads the bytes and
    // does not change them.
    gnutls_datum_t certData{reinterpret_cast<unsigned char*>(const_cast<char*>(cert.data())),
                            static_cast<unsigned int>(cert.size())};
    gnutls_datum_t keyData{reinterpret_cast<unsigned char*>(const_cast<char*>(key.data())),
                           static_cast<unsigned int>(key.size())};
    const int rc =
        gnutls_certificate_set_x509_key_mem(credentials, &certData, &keyData, GNUTLS_X509_FMT_PEM);
    // Freed before the result is looked at, so success and failure both release it.
    gnutls_certificate_free_credentials(credentials);
    return rc >= 0;
}

} // namespace

TlsIdentity LoadTlsIdentity(const std::string& certFile, const std::string& keyFile) {
    TlsIdentity identity;
    LoadedText cert = ReadBoundedFile(certFile, kMaxPemFile, "certificate");
    LoadedText key = ReadBoundedFile(keyFile, kMaxPemFile, "private key");
    // The pair is tried only when both files loaded; if both failed, the certificate's error is
    // the one reported.
    if (!cert.error.empty() || !key.error.empty()) {
        identity.error = !cert.error.empty() ? cert.error : key.error;
    } else if (!CertificateAndKeyUsable(cert.value, key.value)) {
        identity.error = "the certificate " + certFile + " and the private key " + keyFile +
                         " cannot be used together";
    }
    // Filled even on failure, so error, not an empty cert or key, tells whether loading worked.
    identity.cert = std::move(cert.value);
    identity.key = std::move(key.value);
    return identity;
}

int HttpsServer::Impl::OnHandshakeMessage(gnutls_session_t session, unsigned int, unsigned int,
                                          unsigned int incoming, const gnutls_datum_t*) {
    // The peer's Finished message: with TLS 1.3 the last one, with TLS 1.2 the server's
    // own Finished follows at once without waiting for the client.
    if (incoming != 0) {
        // The cast holds because OnConnection sets the hook only where the session pointer equals
        // the connection.
        if (Connection* c =
                ConnectionOf(static_cast<MHD_Connection*>(gnutls_session_get_ptr(session)))) {
            c->handshakeDone = true;
        }
    }
    return 0;
}

} // namespace tarnwick
