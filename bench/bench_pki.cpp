#include "bench_pki.h"

#include <QProcess>
#include <QStringList>
#include <fstream>

namespace tarnwick::bench {
namespace {

// Runs openssl with `args`, its output thrown away; true on exit status 0.
bool RunOpenssl(const QStringList& args, std::string& error) {
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QStringLiteral("openssl"), args);
    if (!process.waitForStarted(10000)) {
        error = "cannot start openssl";
        return false;
    }
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        error = "openssl " + args.front().toStdString() + " failed";
        return false;
    }
    return true;
}

} // namespace

std::optional<BenchPki> MakeBenchPki(const std::string& folder, std::string& error) {
    const QString dir = QString::fromStdString(folder);
    const QString caKey = dir + "/ca.key", caCert = dir + "/ca.pem";
    const QString key = dir + "/server.key", csr = dir + "/server.csr";
    const QString cert = dir + "/server.pem", ext = dir + "/server.ext";
    // P-256 keys, as Google's own front ends serve to current clients.
    const QStringList ecKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                               "-nodes"};

    if (!RunOpenssl(QStringList{"req", "-x509"} + ecKey +
                        QStringList{"-days", "2", "-sha256", "-subj", "/CN=Tarnwick bench CA",
                                    "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                                    "keyUsage=critical,keyCertSign,cRLSign", "-keyout", caKey,
                                    "-out", caCert},
                    error)) {
        return std::nullopt;
    }
    if (!RunOpenssl(QStringList{"req"} + ecKey +
                        QStringList{"-subj", "/CN=127.0.0.1", "-keyout", key, "-out", csr},
                    error)) {
        return std::nullopt;
    }
    std::ofstream extensions(ext.toStdString());
    extensions << "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                  "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n";
    extensions.close();
    if (!extensions) {
        error = "cannot write " + ext.toStdString();
        return std::nullopt;
    }
    if (!RunOpenssl({"x509", "-req", "-in", csr, "-CA", caCert, "-CAkey", caKey, "-CAcreateserial",
                     "-days", "2", "-sha256", "-extfile", ext, "-out", cert},
                    error)) {
        return std::nullopt;
    }
    return BenchPki{caCert.toStdString(), cert.toStdString(), key.toStdString()};
}

} // namespace tarnwick::bench
