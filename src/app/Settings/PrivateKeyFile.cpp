#include "Settings/PrivateKeyFile.h"

#include "Connect/AppStoreConnectError.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace obrel {

namespace {

class ReadError final : public UserFacingError {
public:
    explicit ReadError(QString text) : m_text(std::move(text)) {}
    QString message() const override { return m_text; }

private:
    QString m_text;
};

} // namespace

PrivateKeyFile PrivateKeyFile::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw ReadError(file.errorString());
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw ReadError(file.errorString());
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError() || !text.contains(QLatin1String("PRIVATE KEY"), Qt::CaseSensitive)) {
        throw AppStoreConnectError::invalidCredentials(QStringLiteral("The selected file is not a PEM private key."));
    }
    return {std::move(text), QFileInfo(path).fileName()};
}

} // namespace obrel
