#pragma once

#include "PageEditorRules.h"

#include "Generation/AppStoreMetadata.h"

#include <QDialog>

#include <optional>

class QPushButton;

namespace obrel {

// The confirmation before one language's text goes to App Store Connect: the
// fields that differ between the pulled and the proposed metadata, side by
// side. Only "Publish Changes" asks for the publish.
class MetadataPublishReview : public QDialog {
    Q_OBJECT
public:
    MetadataPublishReview(QString locale, std::optional<QString> version, AppStoreMetadata before,
                          AppStoreMetadata after, QWidget *parent = nullptr);

    QList<ReviewChange> changes() const { return reviewChanges(m_before, m_after); }
    QPushButton *publishButton() const { return m_publish; }

Q_SIGNALS:
    // Sent after the sheet was closed.
    void publishRequested();

private:
    QWidget *changeCard(const ReviewChange &change);

    QString m_locale;
    std::optional<QString> m_version;
    AppStoreMetadata m_before;
    AppStoreMetadata m_after;
    QPushButton *m_publish = nullptr;
};

} // namespace obrel
