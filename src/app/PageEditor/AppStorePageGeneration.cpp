// Generation: packages, their cards and the translation progress pane.

#include "AppStorePageView.h"

#include "Model/AppleMetadataLocale.h"
#include "LocalePicker.h"
#include "MarketingContextEditor.h"
#include "MetadataPublishReview.h"
#include "NoticeBanner.h"
#include "PageSheetParts.h"

#include "Widgets/ButtonText.h"
#include "Widgets/CompactActivityIndicator.h"
#include "Widgets/Theme.h"
#include "Widgets/ThemedLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

namespace obrel {

using namespace Qt::StringLiterals;

// Builds the widgets for generated text once, then fills them from the model and the view's state
// in the refresh methods, so a build method must run before its refresh counterpart uses the
// stored pointers. A package travels from the selected draft into a card, and from the card's menu
// into applyPackage or applyPackageField. New packages are requested through saveWorkingDraftThen,
// so generation starts after the typed text has been saved. The banners lead to a translation
// retry, the context sheet or the settings, depending on what is missing.
QWidget *AppStorePageView::buildTranslationProgress()
{
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setSpacing(14);
    column->addStretch(1);
    auto *spinner = new ActivityIndicator(32, 3);
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    m_translationTitle = pagesheet::label(QString(), 16, QFont::DemiBold);
    m_translationTitle->setObjectName(u"translationTitle"_s);
    m_translationTitle->setAlignment(Qt::AlignCenter);
    column->addWidget(m_translationTitle);
    QLabel *detail = pagesheet::label(
        u"Creating localized title, subtitle, keywords, and App Store description\u2026"_s, 11.5, QFont::Normal, true);
    detail->setAlignment(Qt::AlignCenter);
    column->addWidget(detail);
    m_translationCount = pagesheet::label(QString(), 10.5, QFont::Medium, true);
    m_translationCount->setObjectName(u"translationCount"_s);
    m_translationCount->setAlignment(Qt::AlignCenter);
    column->addWidget(m_translationCount);
    column->addStretch(1);
    return page;
}

QWidget *AppStorePageView::packageCard(const AppStoreMetadataPackage &package)
{
    auto *card = new pagesheet::FilledPanel(NamedColor::quaternaryFill, 0.45, 8);
    card->setObjectName(u"packageCard:"_s + package.kind);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(12);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(pagesheet::label(packageKindTitle(package.kind), 12, QFont::DemiBold));
    QLabel *titles = pagesheet::label(package.metadata.title + u" \u00B7 "_s + package.metadata.subtitle, 11);
    // QLabel guesses the format by default and would render text that looks like HTML as markup;
    // generated text has to appear as it was written.
    titles->setTextFormat(Qt::PlainText);
    texts->addWidget(titles);
    QLabel *rationale = pagesheet::label(package.rationale, 10, QFont::Normal, true);
    rationale->setTextFormat(Qt::PlainText);
    // Without wrapping the rationale would stay on one line and the height limit below would have
    // no effect; text beyond that limit is cut off.
    rationale->setWordWrap(true);
    // At most three lines.
    rationale->setMaximumHeight(rationale->fontMetrics().lineSpacing() * 3);
    texts->addWidget(rationale);
    row->addLayout(texts, 1);
    row->addWidget(usePackageMenu(package), 0, Qt::AlignTop);
    return card;
}

// The actions hold their own copy of the package, because the reference passed in belongs to a
// list that may be gone by the time the user opens the menu.
QToolButton *AppStorePageView::usePackageMenu(const AppStoreMetadataPackage &package)
{
    auto *button = new QToolButton;
    button->setObjectName(u"usePackage:"_s + package.kind);
    button->setText(u"Use Package"_s);
    // The button has no action of its own: a plain click opens the menu at once.
    button->setPopupMode(QToolButton::InstantPopup);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // setMenu() does not take ownership, so the button is made the parent and the menu is deleted
    // with it.
    auto *menu = new QMenu(button);
    menu->addAction(u"Apply Entire Package"_s, this, [this, package] { applyPackage(package); });
    menu->addSeparator();
    for (const MetadataField field : {MetadataField::title, MetadataField::subtitle, MetadataField::keywords,
                                      MetadataField::description, MetadataField::promotionalText,
                                      MetadataField::whatsNew}) {
        menu->addAction(literalButtonText(metadataFieldLabel(field)), this, [this, package, field] { applyPackageField(package, field); });
    }
    button->setMenu(menu);
    return button;
}

void AppStorePageView::refreshPackages()
{
    const std::optional<AppStorePageDraft> draft = selectedDraft();
    // No selected draft counts as an empty list, which hides the group and clears its cards.
    const QList<AppStoreMetadataPackage> packages = draft ? draft->generatedPackages : QList<AppStoreMetadataPackage>{};
    m_packagesGroup->setVisible(!packages.isEmpty());
    // An unchanged list keeps its cards, so a refresh for another reason does not replace one
    // whose menu is open. The flag lets the first call through even when the list is empty and
    // therefore equal to the initial m_shownPackages.
    if (m_packagesShown && packages == m_shownPackages) {
        return;
    }
    m_packagesShown = true;
    m_shownPackages = packages;
    pagesheet::clearLayout(m_packageCards);
    for (const AppStoreMetadataPackage &package : packages) {
        m_packageCards->addWidget(packageCard(package));
    }
}

void AppStorePageView::refreshTranslationProgress()
{
    const QString name = AppleMetadataLocale::displayName(m_selectedLocale);
    // A run translates one language after another. While German is being generated, selecting
    // French from the same run shows the waiting title.
    m_translationTitle->setText(m_model->generatingLocale() == m_selectedLocale ? u"Translating "_s + name
                                                                                 : u"Waiting to translate "_s + name);
    // A run of one language needs no count. With three languages and one finished the label reads
    // "1 of 3 completed"; a failed language counts as finished too.
    m_translationCount->setVisible(m_translationTotalCount >= 2);
    m_translationCount->setText(QString::number(m_translationCompletedCount) + u" of "_s
                                + QString::number(m_translationTotalCount) + u" completed"_s);
}

// Generates for the language that was saved, even if another is selected meanwhile. Without a
// draft, or when saving fails, nothing is generated. The false sets this call apart from
// translateLocalesFlow, which passes true.
void AppStorePageView::generatePackages()
{
    saveWorkingDraftThen([](AppModel &model, const QString &locale) { model.generateMetadata(locale, false); });
}

void AppStorePageView::addGenerationBanners(QVBoxLayout *column)
{
    m_failedBanner = new NoticeBanner;
    m_failedBanner->setObjectName(u"translationFailedBanner"_s);
    // This text never changes, so it is set here; the setup banner has two texts and gets its
    // content in refreshGenerationBanners().
    m_failedBanner->setContent(u"exclamationmark.triangle.fill"_s, NamedColor::orange,
                               u"Translation failed for this language. The source draft was preserved."_s,
                               u"Retry Translation"_s);
    connect(m_failedBanner, &NoticeBanner::buttonClicked, this, &AppStorePageView::retryTranslation);
    column->addWidget(m_failedBanner);

    m_setupBanner = new NoticeBanner;
    m_setupBanner->setObjectName(u"setupPrompt"_s);
    // The state is read again at the click instead of remembering which text was shown. The order
    // of the checks must match refreshGenerationBanners(), or the button would open something
    // other than what it announces.
    connect(m_setupBanner, &NoticeBanner::buttonClicked, this, [this] {
        const auto &context = m_model->marketingContext();
        if (!context || !context->isComplete()) {
            showContextSheet();
        } else {
            openSettingsSection(u"openAI"_s);
        }
    });
    column->addWidget(m_setupBanner);
}

void AppStorePageView::refreshGenerationBanners()
{
    // The mark belongs to the language, so the banner comes and goes as the selection moves
    // between failed and other languages.
    m_failedBanner->setVisible(m_failedTranslationLocales.contains(m_selectedLocale));

    // App Context comes first: the missing key is mentioned only once the context is complete, so
    // the user sees one step at a time.
    const auto &context = m_model->marketingContext();
    if (!context || !context->isComplete()) {
        m_setupBanner->setContent(u"info.circle"_s, NamedColor::orange,
                                  u"Complete App Context so the generator knows the product, audience, benefits, and verified claims."_s,
                                  u"Complete Setup"_s);
        m_setupBanner->show();
    } else if (!m_model->openAIConnection() && !m_model->isLoadingOpenAIConnection()) {
        // A connection still loading does not count as missing, which keeps this prompt from
        // flashing up before the answer is known.
        m_setupBanner->setContent(u"key"_s, NamedColor::blue,
                                  u"Manual editing is available. Configure a shared secret key to generate optimized or localized packages."_s,
                                  u"Configure Open AI"_s);
        m_setupBanner->show();
    } else {
        m_setupBanner->hide();
    }
}

} // namespace obrel
