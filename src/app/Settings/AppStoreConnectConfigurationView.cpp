#include "Settings/AppStoreConnectConfigurationView.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

namespace obrel {

// The sheet's frame until its steps land.
AppStoreConnectConfigurationView::AppStoreConnectConfigurationView(AppModel *model, const TrackedApp &app,
                                                                   std::optional<QUuid> targetedPriceID,
                                                                   Purpose purpose, QWidget *parent)
    : QDialog(parent), m_model(model), m_app(app), m_targetedPriceID(targetedPriceID), m_purpose(purpose)
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("App Store Connect"));
    setFixedWidth(640);
    setMinimumHeight(400);
    resize(640, 500);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("App Store Connect"), this));
    layout->addStretch();
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

AppStoreConnectConfigurationView::~AppStoreConnectConfigurationView() = default;

void AppStoreConnectConfigurationView::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
}

} // namespace obrel
