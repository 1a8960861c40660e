#include "Settings/PrivateKeyFile.h"

#include "Connect/AppStoreConnectError.h"
#include "Connect/LiveAppStoreConnectCredentialStore.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace obrel {

PrivateKeyFile PrivateKeyFile::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw MessageError(file.errorString());
    }
    // A key file is a few hundred bytes: anything far larger (or a device that
    // never ends) is no key, and is not read whole.
    const QByteArray bytes = file.read(maximumSize + 1);
    if (file.error() != QFileDevice::NoError) {
        throw MessageError(file.errorString());
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (bytes.size() > maximumSize || decoder.hasError()
        || !text.contains(QLatin1String("PRIVATE KEY"), Qt::CaseSensitive)) {
        throw AppStoreConnectError::invalidCredentials(QStringLiteral("The selected file is not a PEM private key."));
    }
    // What is wrong with the key is said as it is chosen, not later as a
    // save that failed.
    LiveAppStoreConnectCredentialStore::checkPrivateKey(bytes);
    return {std::move(text), QFileInfo(path).fileName()};
}

} // namespace obrel
