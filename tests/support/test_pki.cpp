/*
 * Makes certificates on disk by running the openssl tool through the shell, and hands out their
 * paths. The first GetTestPki call builds a static PkiHolder, whose constructor makes a fresh
 * folder, then two authorities, then the server certificates, which need the first authority's
 * files for signing. Later calls return the same paths, and the holder's destructor removes the
 * folder.
 */
#include "test_pki.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>

namespace tarnwick::test {
namespace {

// Names and paths reach the shell unquoted, so they must hold no spaces or shell characters.
void Run(const std::string& command) {
    const std::string quiet = command + " >/dev/null 2>&1";
    if (std::system(quiet.c_str()) != 0) {
        throw std::runtime_error("test PKI command failed: " + command);
    }
}

void MakeServerCert(const std::string& dir, const std::string& name, const std::string& san,
                    const std::string& caCert, const std::string& caKey) {
    const std::string key = dir + "/" + name + ".key";
    const std::string csr = dir + "/" + name + ".csr";
    const std::string ext = dir + "/" + name + ".ext";
    Run("openssl req -newkey rsa:2048 -nodes -subj /CN=" + name + " -keyout " + key + " -out " +
        csr);
    // Written directly: Run() sends its command's output to /dev/null, and that
    // redirection would win over one into the file.
    std::ofstream(ext) << "subjectAltName=" << san
                       << "\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                          "extendedKeyUsage=serverAuth\n";
    // The extensions come from the .ext file because x509 -req does not copy them from the request
    // by default.
    Run("openssl x509 -req -in " + csr + " -CA " + caCert + " -CAkey " + caKey +
        " -CAcreateserial -days 3 -sha256 -extfile " + ext + " -out " + dir + "/" + name + ".pem");
}

void MakeCa(const std::string& dir, const std::string& name) {
    Run("openssl req -x509 -newkey rsa:2048 -nodes -days 3 -sha256 -subj /CN=" + name +
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"
        " -keyout " +
        dir + "/" + name + ".key -out " + dir + "/" + name + ".pem");
}

class PkiHolder {
public:
    PkiHolder() {
        char pattern[] = "/tmp/tarnwick-pki-XXXXXX";
        // mkdtemp writes the chosen name over the X's, so pattern must be a writable array.
        if (mkdtemp(pattern) == nullptr) {
            throw std::runtime_error("cannot make a folder for the test PKI");
        }
        pki.folder = pattern;
        const std::string& d = pki.folder;
        MakeCa(d, "test-ca");
        MakeCa(d, "other-ca");
        MakeServerCert(d, "localhost", "DNS:localhost,IP:127.0.0.1,IP:::1", d + "/test-ca.pem",
                       d + "/test-ca.key");
        // Signed by the same CA as localhost, so a refusal points at the name and not at the
        // issuer.
        MakeServerCert(d, "wrongname", "DNS:other.invalid", d + "/test-ca.pem", d + "/test-ca.key");
        pki.caFile = d + "/test-ca.pem";
        pki.otherCaFile = d + "/other-ca.pem";
        pki.certFile = d + "/localhost.pem";
        pki.keyFile = d + "/localhost.key";
        pki.wrongNameCertFile = d + "/wrongname.pem";
        pki.wrongNameKeyFile = d + "/wrongname.key";
    }
    ~PkiHolder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(pki.folder, ignored);
    }
    TestPki pki;
};

} // namespace

const TestPki& GetTestPki() {
    // If the constructor throws, the static stays unmade and the next call tries again.
    static PkiHolder holder;
    return holder.pki;
}

} // namespace tarnwick::test
