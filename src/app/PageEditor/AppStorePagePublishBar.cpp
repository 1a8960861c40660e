// Publishing: the blocker, the audit and the review that sends the text.

#include "AppStorePageView.h"

#include "LocalePicker.h"
#include "MarketingContextEditor.h"
#include "MetadataPublishReview.h"
#include "NoticeBanner.h"
#include "PageSheetParts.h"

#include "Widgets/SymbolIcons.h"
#include "Widgets/Theme.h"
#include "Widgets/ThemedLabel.h"

#include <QHBoxLayout>
#include <QLabel>

namespace obrel {

using namespace Qt::StringLiterals;

// Works out whether the selected language can be published, shows what stands in the way, lists
// the audit's findings and sends the text. reviewAndPublish() saves the draft and opens the review
// sheet; the sheet's publishRequested signal leads to publishWorkingDraft(), which saves again and
// publishes once that save has succeeded. The blocker is computed afresh for the banner, its
// button and the review action, so they share one rule. addPublishBlockerBanners() has to run
// before refreshPublishBlocker(), which fills its widgets.
std::optional<MetadataAuditResult> AppStorePageView::audit() const
{
    std::optional<AppStorePageDraft> draft = selectedDraft();
    if (!draft) {
        return std::nullopt;
    }
    // The audit judges the text in the editor, saved or not. It is put into a local copy, so the
    // model's draft stays as it is.
    draft->draft = m_working;
    return m_model->auditDraft(*draft);
}

std::optional<PublishBlocker> AppStorePageView::publishBlocker() const
{
    const std::optional<AppStorePageDraft> draft = selectedDraft();
    PublishState state;
    state.temporaryApp = m_app.kind == TrackedAppKind::temporary;
    state.hasAccount = m_model->appStoreConnectAccount().has_value();
    state.hasLink = m_model->appStoreConnectAppLink().has_value();
    // Points into the local optional above, so the state must not be kept beyond this call; null
    // means that no draft is selected.
    state.selectedDraft = draft ? &*draft : nullptr;
    state.working = m_working;
    state.publishing = m_model->publishingLocale().has_value();
    // The qualification is needed: inside the class the plain name finds this method, which hides
    // the free function.
    return obrel::publishBlocker(state);
}

void AppStorePageView::refreshAudit()
{
    // A refresh may come before the audit's widgets exist.
    if (!m_auditRows) {
        return;
    }
    const std::optional<MetadataAuditResult> result = audit();
    m_auditGroup->setVisible(result.has_value());
    // Cleared before the return below, so lines of the previous language do not survive in the
    // hidden group.
    pagesheet::clearLayout(m_auditRows);
    if (!result) {
        return;
    }
    const auto addLabel = [this](const QString &symbol, NamedColor color, const QString &text) {
        auto *row = new QHBoxLayout;
        row->setSpacing(6);
        // Aligned to the top so the symbol stays beside the first line when a long issue wraps.
        row->addWidget(new SymbolLabel(symbol, 12, color), 0, Qt::AlignTop);
        auto *label = new ThemedLabel(text, Theme::font(11), color);
        label->setObjectName(u"auditLine"_s);
        label->setWordWrap(true);
        row->addWidget(label, 1);
        m_auditRows->addLayout(row);
    };
    // States the good result in words; an empty group would leave open whether the audit had run.
    if (result->issues.isEmpty()) {
        addLabel(u"checkmark.circle.fill"_s, NamedColor::green, u"No metadata-rule issues found"_s);
    }
    for (const QString &issue : result->issues) {
        addLabel(u"exclamationmark.triangle"_s, NamedColor::orange, issue);
    }
    // The line is left out when no keyword is covered. Two covered keywords, "notes" and "tasks",
    // give "Tracked keyword coverage: notes, tasks".
    if (!result->coveredKeywords.isEmpty()) {
        QLabel *coverage =
            pagesheet::label(u"Tracked keyword coverage: "_s + result->coveredKeywords.join(u", "_s), 11, QFont::Normal, true);
        coverage->setObjectName(u"auditCoverage"_s);
        coverage->setWordWrap(true);
        m_auditRows->addWidget(coverage);
    }
}

void AppStorePageView::reviewAndPublish()
{
    // Checked again here because the button's enabled state dates from the last refresh and the
    // model may have changed since.
    if (publishBlocker()) {
        return;
    }
    saveDraftAction(false);
    showReviewSheet();
}

void AppStorePageView::publishWorkingDraft()
{
    // Saving and publishing can outlast the view. The callbacks hold it weakly, so publishing goes
    // on after the view has closed and just the message is dropped.
    QPointer<AppStorePageView> view = this;
    saveWorkingDraftThen([view](AppModel &model, const QString &locale) {
        model.publishMetadata(locale, Completion<bool>(nullptr, [view](bool published) {
                                  if (published && view) {
                                      view->showFeedback(u"Published to App Store Connect"_s);
                                  }
                              }));
    });
}

// Runs the next step only after the working text has been saved, so that generation and publishing
// do not start from an older draft. Without a working draft, or when saving fails, the step is
// skipped.
void AppStorePageView::saveWorkingDraftThen(std::function<void(AppModel &, const QString &locale)> next)
{
    const std::optional<AppStorePageDraft> working = workingDraft();
    if (!working) {
        return;
    }
    // Copied now, so the next step handles the language that was saved even if the selection
    // changes during the save.
    const QString locale = working->locale;
    QPointer<AppModel> model = m_model;
    m_model->saveDraft(*working, Completion<bool>(nullptr, [model, locale, next = std::move(next)](bool saved) {
                           if (saved && model) {
                               next(*model, locale);
                           }
                       }));
}

void AppStorePageView::showReviewSheet()
{
    // One sheet at a time: asking again brings the open one to the front.
    if (m_reviewSheet) {
        m_reviewSheet->raise();
        return;
    }
    const std::optional<AppStorePageDraft> draft = selectedDraft();
    if (!draft) {
        return;
    }
    // The sheet is given both sides of the comparison: the remote text of the draft and the text
    // in the editor.
    auto *review = new MetadataPublishReview(m_selectedLocale, draft->versionString, draft->remote, m_working, this);
    review->setAttribute(Qt::WA_DeleteOnClose);
    review->setWindowModality(Qt::WindowModal);
    // The sheet only asks for publishing; the saving and sending happen in this view.
    connect(review, &MetadataPublishReview::publishRequested, this, &AppStorePageView::publishWorkingDraft);
    m_reviewSheet = review;
    review->open();
}

void AppStorePageView::addPublishBlockerBanners(QVBoxLayout *column)
{
    m_blockerBanner = new NoticeBanner;
    m_blockerBanner->setObjectName(u"publishBlockerBanner"_s);
    connect(m_blockerBanner, &NoticeBanner::buttonClicked, this, [this] {
        // Evaluated at the click, so the button acts on the present blocker. If it has been
        // resolved since the banner was drawn, nothing happens.
        const auto blocker = publishBlocker();
        if (!blocker) {
            return;
        }
        switch (blocker->banner) {
        case PublishBlockerBanner::openSettings:
            openSettingsSection(u"appStoreConnect"_s);
            break;
        case PublishBlockerBanner::configure:
            showStoreConnectSheet();
            break;
        case PublishBlockerBanner::pull:
            m_model->pullAppStorePage();
            break;
        // This kind is shown in the panel below, which has no button; the case keeps the switch
        // complete.
        case PublishBlockerBanner::neutral:
            break;
        }
    });
    column->addWidget(m_blockerBanner);

    // For blockers the user cannot resolve with one click, such a plain panel takes the place of
    // the banner and its button.
    auto *neutral = new pagesheet::FilledPanel(NamedColor::secondary, 0.08, 9);
    neutral->setObjectName(u"neutralBlocker"_s);
    auto *neutralRow = new QHBoxLayout(neutral);
    neutralRow->setContentsMargins(11, 11, 11, 11);
    neutralRow->setSpacing(9);
    neutralRow->addWidget(new SymbolLabel(u"info.circle"_s, 13, NamedColor::secondary));
    m_neutralBlockerText = pagesheet::label(QString(), 11, QFont::Normal, true);
    m_neutralBlockerText->setWordWrap(true);
    neutralRow->addWidget(m_neutralBlockerText, 1);
    m_neutralBlocker = neutral;
    column->addWidget(m_neutralBlocker);
}

void AppStorePageView::refreshPublishBlocker()
{
    const std::optional<PublishBlocker> blocker = publishBlocker();
    // Both are hidden first and at most one is shown again, so a blocker that changes its kind
    // does not leave the old notice standing.
    m_blockerBanner->hide();
    m_neutralBlocker->hide();
    if (blocker) {
        switch (blocker->banner) {
        case PublishBlockerBanner::openSettings:
            m_blockerBanner->setContent(u"lock.circle"_s, NamedColor::orange, blocker->text, u"Open Settings"_s);
            m_blockerBanner->show();
            break;
        case PublishBlockerBanner::configure:
            m_blockerBanner->setContent(u"link.badge.plus"_s, NamedColor::orange, blocker->text, u"Configure"_s);
            m_blockerBanner->show();
            break;
        case PublishBlockerBanner::pull:
            m_blockerBanner->setContent(u"arrow.down.circle"_s, NamedColor::orange, blocker->text, u"Pull from Apple"_s);
            m_blockerBanner->show();
            break;
        case PublishBlockerBanner::neutral:
            m_neutralBlockerText->setText(blocker->text);
            m_neutralBlocker->show();
            break;
        }
    }
    m_reviewButton->setEnabled(!blocker);
    // The tooltip gives the reason while the button is disabled, using the same text as the banner
    // or panel.
    m_reviewButton->setToolTip(blocker ? blocker->text : u"Review changes before sending them to App Store Connect."_s);
}

} // namespace obrel
