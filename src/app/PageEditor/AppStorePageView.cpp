/*
 * Builds the page of one app and swaps its body between a pulling notice, an empty state and a
 * splitter with the languages beside the editor. The model holds the stored drafts; the page holds
 * a selected locale, one working copy of that language's text and the draft list it last saw.
 * Model signals lead to refresh(), which derives what the widgets show from the model afresh,
 * while a change of drafts first goes through draftsChanged() to bring the working copy in step.
 * The first show event runs loadPage(); until then draft changes are just recorded. Switching
 * language through chooseLocale() asks first when unsaved text would be lost.
 */
#include "AppStorePageView.h"

#include "AppModel/UserChanges.h"
#include "Storage/DatabaseStore.h"

#include "LocalePicker.h"
#include "MarketingContextEditor.h"
#include "Widgets/SheetSave.h"
#include "MetadataPublishReview.h"
#include "Model/AppleMetadataLocale.h"
#include "NoticeBanner.h"
#include "PageLeaving.h"
#include "PageSheetParts.h"

#include "Platform/Defaults.h"
#include "Platform/UserFacingError.h"
#include "Settings/AppStoreConnectConfigurationView.h"
#include "Widgets/CompactActivityIndicator.h"
#include "Widgets/ModalSeam.h"
#include "Widgets/OneQuestion.h"
#include "Widgets/SymbolIcons.h"
#include "Widgets/Theme.h"
#include "Widgets/ThemedLabel.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <chrono>
#include <functional>

namespace obrel {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;


namespace {

// The transient confirmation: a capsule with a check mark and the message.
class FeedbackCapsule : public QWidget {
public:
    FeedbackCapsule(QWidget *parent) : QWidget(parent)
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(14, 9, 14, 9);
        row->setSpacing(6);
        row->addWidget(new SymbolLabel(u"checkmark.circle.fill"_s, 13, NamedColor::primary));
        text = pagesheet::label(QString(), 11, QFont::Medium);
        text->setObjectName(u"feedbackText"_s);
        row->addWidget(text);
        // The widget takes ownership of the effect. An alpha of 51 out of 255 gives a shadow of 20
        // percent, dropped 5 pixels below the capsule.
        auto *shadow = new QGraphicsDropShadowEffect(this);
        shadow->setColor(QColor(0, 0, 0, 51));
        shadow->setBlurRadius(12);
        shadow->setOffset(0, 5);
        setGraphicsEffect(shadow);
    }

    // Public so that the page can put in each message; the capsule owns the label through its
    // layout.
    QLabel *text = nullptr;

protected:
    // The half-pixel inset puts the 1-pixel outline on pixel centres, so it is neither blurred nor
    // cut at the edge. A radius of half the height makes the ends round: a widget 36 high gives an
    // area 35 high and a radius of 17.5. Colours are read at each paint, so a theme change needs
    // no extra step here.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(Theme::color(NamedColor::primary, 0.12), 1));
        painter.setBrush(Theme::color(NamedColor::controlBackground, 0.96));
        painter.drawRoundedRect(area, area.height() / 2, area.height() / 2);
    }
};

} // namespace

// The widgets must all be built before the closing refresh(), which uses them without null checks.
// The drafts themselves are loaded later, when the page is first shown.
AppStorePageView::AppStorePageView(AppModel *model, const TrackedApp &app, QWidget *parent)
    : QWidget(parent), m_model(model), m_app(app)
{
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(buildHeader());
    root->addWidget(pagesheet::divider());

    m_content = new QStackedWidget;
    m_pullingState = buildPullingState();
    m_emptyState = buildEmptyState();
    m_split = new QSplitter(Qt::Horizontal);
    // Otherwise dragging the handle far enough would shrink the languages or the editor to
    // nothing.
    m_split->setChildrenCollapsible(false);
    m_split->addWidget(buildSidebar());
    m_split->addWidget(buildEditorArea());
    // Extra width goes to the editor at index 1, so the sidebar keeps its width when the window
    // grows.
    m_split->setStretchFactor(1, 1);
    m_split->setSizes({220, 900});
    m_content->addWidget(m_pullingState);
    m_content->addWidget(m_emptyState);
    m_content->addWidget(m_split);
    root->addWidget(m_content, 1);

    // The capsule is a child of the page but in no layout, so it floats over the content and
    // placeFeedback() has to position it.
    auto *capsule = new FeedbackCapsule(this);
    m_feedbackBanner = capsule;
    m_feedbackText = capsule->text;
    // A child that is not hidden explicitly would appear together with the page.
    m_feedbackBanner->hide();

    const auto redraw = [this] { refresh(); };
    // The order matters: draftsChanged() may move the selection or replace the working copy, and
    // refresh() must draw the result.
    connect(m_model, &AppModel::appStorePageDraftsChanged, this, [this] {
        draftsChanged();
        refresh();
    });
    // The braces deduce a single type, so this list takes only signals with the same signature; a
    // signal with other parameters needs a connect of its own.
    for (auto signal : {&AppModel::isPullingAppStorePageChanged, &AppModel::appStoreConnectAccountChanged,
                        &AppModel::appStoreConnectAppLinkChanged, &AppModel::marketingContextChanged,
                        &AppModel::openAIConnectionChanged, &AppModel::isLoadingOpenAIConnectionChanged,
                        &AppModel::generatingLocaleChanged,
                        &AppModel::publishingLocaleChanged, &AppModel::removingAppStorePageLocaleChanged,
                        &AppModel::keywordsChanged}) {
        connect(m_model, signal, this, redraw);
    }
    connect(&Theme::shared(), &Theme::changed, this, [this] {
        // Style sheets keep the colours of the scheme they were polished in.
        for (QWidget *widget : findChildren<QWidget *>()) {
            if (!widget->styleSheet().isEmpty()) {
                // Setting the same text again makes Qt polish the widget anew, which resolves the
                // colours for the current scheme.
                widget->setStyleSheet(widget->styleSheet());
            }
        }
        refresh();
    });
    // The starting point that draftsChanged() compares later lists with.
    m_knownDrafts = m_model->appStorePageDrafts();
    // The working text not yet saved, for a quit to ask about.
    m_model->userChanges().watch(this, [this] { return typedPageName(); });
    refresh();
}

// Each handle is null until its run has first started. A pull begun with a button keeps no handle
// in the page, so it is not cancelled here.
AppStorePageView::~AppStorePageView()
{
    if (m_feedbackTask) {
        m_feedbackTask->cancel();
    }
    if (m_languageTask) {
        m_languageTask->cancel();
    }
    if (m_loadTask) {
        m_loadTask->cancel();
    }
}

QWidget *AppStorePageView::buildHeader()
{
    auto *bar = new QWidget;
    bar->setFixedHeight(56);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(18, 0, 18, 0);
    row->setSpacing(10);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    // With the matching stretch below, this centres the two title lines in the fixed height of the
    // bar.
    titles->addStretch(1);
    titles->addWidget(pagesheet::label(u"App Store Page"_s, 15, QFont::DemiBold));
    m_headerSubtitle = pagesheet::label(QString(), 10.5, QFont::Normal, true);
    m_headerSubtitle->setObjectName(u"pageSubtitle"_s);
    titles->addWidget(m_headerSubtitle);
    titles->addStretch(1);
    row->addLayout(titles);
    row->addStretch(1);

    m_configureButton = new QPushButton(symbolIcon(u"gearshape"_s), u"Configure"_s);
    m_configureButton->setAutoDefault(false);
    m_configureButton->setVisible(m_app.kind == TrackedAppKind::real);
    connect(m_configureButton, &QPushButton::clicked, this, &AppStorePageView::showStoreConnectSheet);
    row->addWidget(m_configureButton);

    m_contextButton = new QPushButton(symbolIcon(u"doc.text"_s), u"App Context"_s);
    m_contextButton->setAutoDefault(false);
    connect(m_contextButton, &QPushButton::clicked, this, &AppStorePageView::showContextSheet);
    row->addWidget(m_contextButton);

    m_pullButton = new PageBusyButton(u"arrow.down.circle"_s, u"Pull from Apple"_s);
    connect(m_pullButton, &QPushButton::clicked, this, &AppStorePageView::pullPage);
    row->addWidget(m_pullButton);

    m_addLanguagesButton = new PageBusyButton(u"globe"_s, u"Add Languages"_s);
    m_addLanguagesButton->setObjectName(u"headerAddLanguages"_s);
    connect(m_addLanguagesButton, &QPushButton::clicked, this, &AppStorePageView::showLocalePicker);
    row->addWidget(m_addLanguagesButton);
    return bar;
}

// Appears only for a pull with no drafts to show; with drafts present, the busy button in the
// header is the sign of a running pull.
QWidget *AppStorePageView::buildPullingState()
{
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setSpacing(10);
    column->addStretch(1);
    auto *spinner = new CompactActivityIndicator;
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    QLabel *text = pagesheet::label(u"Pulling App Store page\u2026"_s, 12, QFont::Normal, true);
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text);
    column->addStretch(1);
    return page;
}

// The message stays empty and the pull button undecided here, as both depend on the account and
// the link; refresh() sets them each time. Setting up a page by hand is offered in either case.
QWidget *AppStorePageView::buildEmptyState()
{
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setSpacing(16);
    column->addStretch(1);
    column->addWidget(new SymbolLabel(u"doc.text.magnifyingglass"_s, 38, NamedColor::secondary), 0, Qt::AlignHCenter);
    QLabel *title = pagesheet::label(u"Build your App Store page"_s, 18, QFont::DemiBold);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    m_emptyMessage = pagesheet::label(QString(), 12, QFont::Normal, true);
    m_emptyMessage->setObjectName(u"emptyStateMessage"_s);
    m_emptyMessage->setAlignment(Qt::AlignCenter);
    m_emptyMessage->setWordWrap(true);
    // The fixed width lets refresh() work out the height of the wrapped text.
    m_emptyMessage->setFixedWidth(460);
    column->addWidget(m_emptyMessage, 0, Qt::AlignHCenter);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_emptyPullButton = new QPushButton(u"Pull from Apple"_s);
    m_emptyPullButton->setObjectName(u"emptyPull"_s);
    m_emptyPullButton->setAutoDefault(false);
    connect(m_emptyPullButton, &QPushButton::clicked, this, &AppStorePageView::pullPage);
    buttons->addWidget(m_emptyPullButton);
    QPushButton *setUp = pagesheet::prominentButton(u"Set Up App Page"_s);
    // Keeps Enter from starting the set-up when the focus is elsewhere.
    setUp->setDefault(false);
    connect(setUp, &QPushButton::clicked, this, &AppStorePageView::setUpAppPage);
    buttons->addWidget(setUp);
    buttons->addStretch(1);
    column->addLayout(buttons);
    column->addStretch(1);
    return page;
}

// Returns a copy, so a caller may keep it while the model's list changes. There is no result while
// the list is empty or lacks the selected locale, which is normal at first: the selection starts
// as en-US before any draft exists.
std::optional<AppStorePageDraft> AppStorePageView::selectedDraft() const
{
    for (const AppStorePageDraft &draft : m_model->appStorePageDrafts()) {
        if (draft.locale == m_selectedLocale) {
            return draft;
        }
    }
    return std::nullopt;
}

std::optional<QString> AppStorePageView::typedPageName() const
{
    const std::optional<AppStorePageDraft> stored = selectedDraft();
    // Before the first load the working copy is still blank and would differ from the stored text
    // as if the user had typed.
    if (!m_loaded || !stored || stored->draft == m_working) {
        return std::nullopt;
    }
    // The name is also the key for the check below: a waiting save is recognised only if it was
    // registered under exactly this wording.
    const QString name = u"the page in %1 of %2"_s.arg(AppleMetadataLocale::displayName(m_selectedLocale),
                                                       m_model->quotedAppName(m_app.id));
    // Its save under way: the quit waits for it as for every save.
    if (m_model->database().waitingChanges().contains(name)) {
        return std::nullopt;
    }
    return name;
}

// The empty function means nothing has to run before the switch; chooseLocale() tests for that
// before calling.
void AppStorePageView::selectLocale(const QString &locale)
{
    chooseLocale(locale, {});
}

// With nothing unsaved the switch happens at once. Otherwise it happens in the answer to a
// question, after this method has returned, so callers must not rely on the new selection right
// after the call.
void AppStorePageView::chooseLocale(const QString &locale, std::function<void()> going)
{
    // Here `going` is not run either, as there is no switch for it to precede.
    if (locale == m_selectedLocale) {
        return;
    }
    const std::optional<QString> typed = typedPageName();
    if (!typed) {
        if (going) {
            going();
        }
        showLocale(locale);
        return;
    }
    // The working copy holds one language's text: another language shown
    // drops it, so only when the user says so; one question at a time.
    if (OneQuestion::raiseOpen()) {
        // The new request is dropped, not queued: `going` does not run, and the user has to pick
        // the language again.
        return;
    }
    const QString anyway = u"Switch Anyway"_s;
    // Remembers which language's text the question is about, since the selection can move while it
    // is open.
    const QString asked = m_selectedLocale;
    // The answer can come after the page is gone, so the handler holds it weakly.
    QPointer<AppStorePageView> self(this);
    OneQuestion::hold(ModalSeam::ask(this,
                   ModalQuestion{u"Switch Language Anyway?"_s,
                                 typedLossMessage({UserChanges::typedSentence(*typed)},
                                                  u"switch to "_s + AppleMetadataLocale::displayName(locale)),
                                 {ModalButton{u"Don\u2019t Switch"_s, ModalButtonRole::cancel},
                                  ModalButton{anyway, ModalButtonRole::destructive}}},
                   [self, locale, asked, anyway, going = std::move(going)](const QString &button) {
                       // An answer counts only for the text it was asked about. If the question
                       // was about en-US and that language was removed meanwhile, the selection
                       // has moved to another one, and agreeing must not drop the text now shown
                       // there.
                       if (!self || button != anyway || self->m_selectedLocale != asked) {
                           return;
                       }
                       // The target may have been removed while the question was open; switching
                       // to it would select a language without a draft.
                       const QList<AppStorePageDraft> &drafts = self->m_model->appStorePageDrafts();
                       if (std::none_of(drafts.begin(), drafts.end(),
                                        [&locale](const AppStorePageDraft &d) { return d.locale == locale; })) {
                           return;
                       }
                       if (going) {
                           going();
                       }
                       self->showLocale(locale);
                   }));
}

// Replaces the working copy without asking, so unsaved text must have been dealt with before. The
// locale is set first because the load reads it, and the refresh comes last to draw both.
void AppStorePageView::showLocale(const QString &locale)
{
    m_selectedLocale = locale;
    loadWorkingFromSelectedDraft();
    refresh();
}

void AppStorePageView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Show events come again whenever the page reappears; loading a second time would throw away
    // unsaved text. The flag is set before the load, so draft changes arriving during it are
    // already handled by draftsChanged().
    if (!m_loaded) {
        m_loaded = true;
        loadPage();
    }
    placeFeedback();
}

void AppStorePageView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeFeedback();
}

void AppStorePageView::loadPage()
{
    if (m_languageTask) {
        m_languageTask->cancel();
    }
    m_translatingLocales.clear();
    m_failedTranslationLocales.clear();
    // Picks en-US wherever it stands in the list, else the first draft: de-DE, en-US gives en-US,
    // and de-DE, fr-FR gives de-DE. With no drafts, as after a pull that brought nothing, the
    // selection and the working copy stay as they are.
    const auto finish = [this] {
        const QList<AppStorePageDraft> &drafts = m_model->appStorePageDrafts();
        if (drafts.isEmpty()) {
            return;
        }
        const bool hasEnglish = std::any_of(drafts.begin(), drafts.end(),
                                            [](const AppStorePageDraft &d) { return d.locale == u"en-US"_s; });
        m_selectedLocale = hasEnglish ? u"en-US"_s : drafts.first().locale;
        loadWorkingFromSelectedDraft();
        refresh();
    };
    // Only the state at this moment decides; later loads of the mode's data go
    // through the drafts-change rule.
    if (m_model->appStorePageDrafts().isEmpty() && m_app.kind == TrackedAppKind::real
        && m_model->appStoreConnectAppLink()) {
        // The list is empty at this point, so the choice of a language waits for the pull to
        // complete. The handle is kept for the destructor.
        m_loadTask = m_model->pullAppStorePage(Completion<void>(this, finish));
    } else {
        finish();
    }
    // Needed even after finish(), which returns early without drafts and would leave the header
    // and the body undrawn.
    refresh();
}

// Brings the selection and the working copy in step with a new draft list. It compares three
// texts: the stored one last seen, the one stored now and the one being edited.
void AppStorePageView::draftsChanged()
{
    // Nothing has been edited before the first show, so noting the list is enough; loadPage()
    // makes the selection.
    if (!m_loaded) {
        m_knownDrafts = m_model->appStorePageDrafts();
        return;
    }
    const QList<AppStorePageDraft> &drafts = m_model->appStorePageDrafts();
    if (drafts == m_knownDrafts) {
        return;
    }
    // The stored text this window last took for the selected language.
    std::optional<AppStorePageDraft> taken;
    for (const AppStorePageDraft &draft : m_knownDrafts) {
        if (draft.locale == m_selectedLocale) {
            taken = draft;
        }
    }
    // Replaced only after the old text of the selected language has been taken from it; done
    // earlier, the merge below would have nothing to compare with.
    m_knownDrafts = drafts;
    const bool selectedExists = std::any_of(drafts.begin(), drafts.end(), [this](const AppStorePageDraft &d) {
        return d.locale == m_selectedLocale;
    });
    // The selected language is gone, so the first remaining one takes its place. With an empty
    // list the locale is kept, and selectedDraft() finds nothing.
    if (!selectedExists && !drafts.isEmpty()) {
        m_selectedLocale = drafts.first().locale;
    }
    const std::optional<AppStorePageDraft> stored = selectedDraft();
    // A merge makes sense only between two states of the same draft. If the language is new or
    // gone, or the id shows another draft, the working copy is loaded afresh.
    if (!taken || !stored || taken->id != stored->id) {
        loadWorkingFromSelectedDraft();
        return;
    }
    // Another window may have changed the draft: a field edited here and not
    // yet saved keeps its text; every other field takes the stored one.
    AppStoreMetadata merged = m_working;
    for (const MetadataFieldInfo &info : metadataFields()) {
        // Take a field last seen as "A" and now stored as "C". If the working copy still says "A",
        // it becomes "C"; if the user has made it "AB", it stays "AB" and still counts as unsaved.
        if (fieldValue(m_working, info.field) == fieldValue(taken->draft, info.field)) {
            fieldValue(merged, info.field) = fieldValue(stored->draft, info.field);
        }
    }
    showWorking(merged);
}

// Can be called at any time after construction and as often as needed, since it reads the state
// from the model instead of tracking what changed.
void AppStorePageView::refresh()
{
    refreshHeader();
    const QList<AppStorePageDraft> &drafts = m_model->appStorePageDrafts();
    // Drafts win over a running pull, so pulling again does not take the editor away from the
    // user.
    if (m_model->isPullingAppStorePage() && drafts.isEmpty()) {
        m_content->setCurrentWidget(m_pullingState);
    } else if (!drafts.isEmpty()) {
        m_content->setCurrentWidget(m_split);
    } else {
        m_content->setCurrentWidget(m_emptyState);
    }
    const bool real = m_app.kind == TrackedAppKind::real;
    const bool linked = m_model->appStoreConnectAppLink().has_value();
    m_emptyMessage->setText(emptyStateMessage(!real, m_model->appStoreConnectAccount().has_value(), linked));
    // The height depends on the text just set, so it is computed anew; a height kept from a
    // shorter message would cut off a longer one.
    m_emptyMessage->setFixedHeight(m_emptyMessage->heightForWidth(m_emptyMessage->width()));
    m_emptyPullButton->setVisible(real && linked);
    refreshSidebar();
    refreshEditor();
}

void AppStorePageView::refreshHeader()
{
    const std::optional<AppStorePageDraft> draft = selectedDraft();
    // The pointer refers to the local copy above and is good for this call only; null stands for a
    // language without a draft.
    m_headerSubtitle->setText(pageHeaderSubtitle(draft ? &*draft : nullptr));
    const bool real = m_app.kind == TrackedAppKind::real;
    // The cast is unchecked and holds because buildHeader() creates both buttons as
    // PageBusyButton; creating another type there would break this.
    auto *pull = static_cast<PageBusyButton *>(m_pullButton);
    pull->setBusy(m_model->isPullingAppStorePage());
    pull->setAllowed(real && m_model->appStoreConnectAppLink().has_value());
    auto *add = static_cast<PageBusyButton *>(m_addLanguagesButton);
    add->setBusy(m_isCreatingLanguages);
    // Languages can be added once one draft exists, even for an app that is not real; pulling
    // needs a real app with a link.
    add->setAllowed(!m_model->appStorePageDrafts().isEmpty());
}

// Centres the capsule 18 pixels above the bottom edge. In a page of 1000 by 700, a capsule of 200
// by 36 lands at x 400 and y 646. It has to run after each change of the message or of the page's
// size.
void AppStorePageView::placeFeedback()
{
    if (!m_feedbackBanner) {
        return;
    }
    m_feedbackBanner->adjustSize();
    const QSize size = m_feedbackBanner->sizeHint();
    m_feedbackBanner->setGeometry((width() - size.width()) / 2, height() - 18 - size.height(), size.width(),
                                  size.height());
    m_feedbackBanner->raise();
}

void AppStorePageView::showFeedback(const QString &message)
{
    // The earlier countdown would otherwise hide the new message too: one shown 2 seconds after
    // the first would vanish after 0.4 seconds instead of 2.4.
    if (m_feedbackTask) {
        m_feedbackTask->cancel();
    }
    m_feedbackMessage = message;
    m_feedbackText->setText(message);
    // Read before show(), so a message that replaces a visible one changes in place and does not
    // slide in again.
    const bool wasVisible = m_feedbackBanner->isVisible();
    m_feedbackBanner->show();
    // The slide below ends at the position set here, so the capsule must be placed for the new
    // text first.
    placeFeedback();
    if (!wasVisible) {
        // Comes in from the bottom edge.
        auto *slide = new QPropertyAnimation(m_feedbackBanner, "pos", m_feedbackBanner);
        slide->setDuration(200);
        slide->setEasingCurve(QEasingCurve::OutCubic);
        slide->setStartValue(QPoint(m_feedbackBanner->x(), height()));
        slide->setEndValue(m_feedbackBanner->pos());
        slide->start(QAbstractAnimation::DeleteWhenStopped);
    }
    // The countdown gets the clock directly and the page only weakly, so it can wait without
    // keeping or touching the page.
    Clock *clock = &m_model->clock();
    m_feedbackTask = TaskHandle::start([view = QPointer<AppStorePageView>(this), clock](Cancellation cancellation) {
        return hideFeedbackLater(view, clock, cancellation);
    });
}

// Static and with its parameters by value, so that they live in the coroutine itself and stay
// usable if the page is destroyed during the wait.
QCoro::Task<void> AppStorePageView::hideFeedbackLater(QPointer<AppStorePageView> view, Clock *clock,
                                                     Cancellation cancellation)
{
    try {
        co_await clock->sleep(2400ms, cancellation);
    } catch (const CancelledError &) {
        co_return;
    }
    // Cancelling can come after the sleep has ended but before this resumes, so the flag is
    // checked again, together with whether the page still exists.
    if (cancellation.isCancelled() || !view) {
        co_return;
    }
    view->m_feedbackMessage.reset();
    view->m_feedbackBanner->hide();
}

void AppStorePageView::reportGuardFailure(const QString &message)
{
    m_model->present(MessageError(message));
}

// The section is stored before the signal, because a directly connected receiver runs inside the
// emit and may read it at once.
void AppStorePageView::openSettingsSection(const QString &section)
{
    Defaults::shared().setSettingsSection(section);
    Q_EMIT openSettingsRequested();
}

// Takes no completion: progress and new drafts reach the page through the model's signals.
void AppStorePageView::pullPage()
{
    m_model->pullAppStorePage();
}

// The sheet opens without blocking, so the en-US draft is requested at once and does not depend on
// whether the context is saved or the sheet is cancelled.
void AppStorePageView::setUpAppPage()
{
    showContextSheet();
    m_model->ensureDraft(u"en-US"_s);
}

void AppStorePageView::saveContext(const AppMarketingContext &context)
{
    // Only what the user changed in the sheet: a save still waiting when it
    // opened is kept. The sheet stays until the write is stored.
    MarketingContextEditor *sheet = m_contextSheet;
    if (!sheet) {
        return;
    }
    const std::function<void(const SaveResult &)> written = sheet->closeWhenWritten();
    QPointer<AppStorePageView> self(this);
    // Passing the context the sheet was opened with beside the edited one is what lets the model
    // tell the changed parts from the rest.
    sheet->setWrite(m_model->saveMarketingContextEdit(
        sheet->shown(), context, sheet->sheetSave()->completion<SaveResult>([self, written](const SaveResult &result) {
            // The sheet learns the result first, whatever it is; the capsule appears only for a
            // stored write and only if the page still exists.
            written(result);
            if (self && result.stored()) {
                self->showFeedback(u"App context saved"_s);
            }
        })));
}

void AppStorePageView::showContextSheet()
{
    // One sheet at a time: a second request brings the open one forward and keeps what was typed
    // in it.
    if (m_contextSheet) {
        m_contextSheet->raise();
        return;
    }
    // An app without a stored context starts from a default built from the app itself.
    const AppMarketingContext context = m_model->currentMarketingContext().value_or(
        AppMarketingContext::makeDefaultContext(m_app, m_model->clock().now()));
    auto *sheet = new MarketingContextEditor(context, this);
    sheet->sheetSave()->setModel(m_model);
    // Deleting on close also clears the weak pointer, so the next request builds a new sheet from
    // the current context.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    connect(sheet, &MarketingContextEditor::saved, this, &AppStorePageView::saveContext);
    m_contextSheet = sheet;
    sheet->open();
}

// Follows the same one-sheet rule as the context sheet. No result is collected here: changes to
// the account or the link come back as model signals that refresh the page.
void AppStorePageView::showStoreConnectSheet()
{
    if (m_storeConnectSheet) {
        m_storeConnectSheet->raise();
        return;
    }
    auto *sheet = new AppStoreConnectConfigurationView(m_model, m_app, std::nullopt,
                                                       AppStoreConnectConfigurationView::Purpose::appStorePage, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    m_storeConnectSheet = sheet;
    sheet->open();
}

} // namespace obrel
