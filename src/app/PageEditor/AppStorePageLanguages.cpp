// The language sidebar and the runs that add, translate and remove languages.

#include "AppStorePageView.h"

#include "Model/AppleMetadataLocale.h"
#include "LocalePicker.h"
#include "MarketingContextEditor.h"
#include "MetadataPublishReview.h"
#include "PageSheetParts.h"

#include "Widgets/CompactActivityIndicator.h"
#include "Widgets/FocusRing.h"
#include "Widgets/ModalSeam.h"
#include "Widgets/SymbolIcons.h"
#include "Widgets/Theme.h"
#include "Widgets/ThemedLabel.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace obrel {

using namespace Qt::StringLiterals;

namespace {

// A 7 × 7 status dot.
class StatusDot : public QWidget {
public:
    explicit StatusDot(NamedColor color) : m_color(color) { setFixedSize(7, 7); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // The named colour is looked up at each paint, not in the constructor, so a repaint uses
        // what the theme gives at that moment.
        painter.setBrush(Theme::color(m_color));
        painter.drawEllipse(rect());
    }

private:
    NamedColor m_color;
};

// One language of the sidebar; a click selects it. With the focus, Return
// or Space selects it, Up and Down select the language above or below, and
// Delete asks to remove it, as its minus button does; a row that cannot go
// says why.
class LanguageRow : public QWidget {
public:
    // Callbacks supplied by refreshSidebar(), so a row needs no knowledge of the view or the
    // model. The step is -1 for the language above and 1 for the one below.
    struct Actions {
        std::function<void(const QString &)> select;
        std::function<void(const QString &locale, int step)> step;
        std::function<void(const QString &)> remove;
    };

    LanguageRow(QString locale, bool selected, Actions actions)
        : m_locale(std::move(locale)), m_selected(selected), m_actions(std::move(actions))
    {
        // refreshSidebar() recognises the focused row by this name and finds a row again through
        // it, so the prefix must stay the same in both places.
        setObjectName(u"languageRow:"_s + m_locale);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(AppleMetadataLocale::displayName(m_locale));
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton) {
            m_actions.select(m_locale);
        }
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        // The keypad flag is let through because the keypad's Enter carries it. Any other
        // modifier, as in Ctrl+Up or Shift+Delete, leaves the key to the base class, which passes
        // it on to the parent.
        if (event->modifiers() & ~Qt::KeypadModifier) {
            QWidget::keyPressEvent(event);
            return;
        }
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            m_actions.select(m_locale);
            break;
        case Qt::Key_Up:
            m_actions.step(m_locale, -1);
            break;
        case Qt::Key_Down:
            m_actions.step(m_locale, 1);
            break;
        case Qt::Key_Delete:
        case Qt::Key_Backspace:
            m_actions.remove(m_locale);
            break;
        default:
            // Keys the row does not use must reach the base class, or Tab-independent shortcuts
            // handled by a parent would stop here.
            QWidget::keyPressEvent(event);
            return;
        }
        event->accept();
    }
    void focusInEvent(QFocusEvent *event) override
    {
        QWidget::focusInEvent(event);
        update();
    }
    void focusOutEvent(QFocusEvent *event) override
    {
        QWidget::focusOutEvent(event);
        update();
    }
    void paintEvent(QPaintEvent *) override
    {
        // The highlight and the ring are inset by 6 at the left and right: in a row 200 wide they
        // run from 6 to 194.
        const QRectF shape = QRectF(rect()).adjusted(6, 0, -6, 0);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (m_selected) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(Theme::color(NamedColor::accent, 0.18));
            painter.drawRoundedRect(shape, 6, 6);
        }
        // Drawn apart from the highlight and after it, since the focus can sit on a row that is
        // not the selected one.
        if (showsKeyboardFocus(this)) {
            paintFocusRing(painter, shape, 6);
        }
    }

private:
    QString m_locale;
    // Fixed for the life of the row; a changed selection shows when refreshSidebar() builds new
    // rows.
    bool m_selected;
    Actions m_actions;
};

} // namespace

QWidget *AppStorePageView::buildSidebar()
{
    auto *sidebar = new QWidget;
    sidebar->setMinimumWidth(190);
    sidebar->setMaximumWidth(250);
    auto *column = new QVBoxLayout(sidebar);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes to the rows themselves; the list scrolls to the one focused.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto *rows = new QWidget;
    auto *rowsColumn = new QVBoxLayout(rows);
    rowsColumn->setContentsMargins(0, 6, 0, 6);
    rowsColumn->setSpacing(0);
    // The rows have a layout of their own inside rowsColumn, so refreshSidebar() can clear it
    // without taking away the stretch that keeps them at the top.
    m_languageRows = new QVBoxLayout;
    m_languageRows->setSpacing(0);
    rowsColumn->addLayout(m_languageRows);
    rowsColumn->addStretch(1);
    scroll->setWidget(rows);
    column->addWidget(scroll, 1);
    column->addWidget(pagesheet::divider());
    m_sidebarAddButton = new QPushButton(symbolIcon(u"plus"_s), u"Add Languages"_s);
    m_sidebarAddButton->setObjectName(u"sidebarAddLanguages"_s);
    m_sidebarAddButton->setFlat(true);
    // In a dialog, an auto-default button could be pressed by Return while the focus is elsewhere.
    m_sidebarAddButton->setAutoDefault(false);
    m_sidebarAddButton->setStyleSheet(u"QPushButton { text-align: left; padding: 14px; border: none; }"_s);
    connect(m_sidebarAddButton, &QPushButton::clicked, this, &AppStorePageView::showLocalePicker);
    addFocusRing(m_sidebarAddButton, 6);
    column->addWidget(m_sidebarAddButton);
    return sidebar;
}

void AppStorePageView::refreshSidebar()
{
    // The rows are built anew: the keyboard's focus goes to the new row of
    // the language whose row had it.
    QString focusedLocale;
    // A nested layout reports the widget its outer layout is installed on. This is the container
    // made in buildSidebar(), which is also the parent of each row.
    QWidget *rowsHolder = m_languageRows->parentWidget();
    // The window's focus, whether or not it is the active window (a sheet
    // over it just closed).
    if (QWidget *focused = window()->focusWidget();
        focused && focused->parentWidget() == rowsHolder && focused->objectName().startsWith(u"languageRow:"_s)) {
        // "languageRow:fr-FR" becomes "fr-FR". A focused minus button does not get here, because
        // its parent is the row and not the holder.
        focusedLocale = focused->objectName().mid(QStringLiteral("languageRow:").size());
        // Held by the rows' holder meanwhile, so it does not run on through the window.
        rowsHolder->setFocus(Qt::OtherFocusReason);
    }
    pagesheet::clearLayout(m_languageRows);
    const QList<AppStorePageDraft> &drafts = m_model->appStorePageDrafts();
    const auto &context = m_model->marketingContext();
    LanguageRow::Actions actions;
    actions.select = [this](const QString &locale) { selectLocale(locale); };
    actions.step = [this, rowsHolder](const QString &locale, int step) {
        // Read again at the key press, since languages may have been added or removed after the
        // rows were built.
        const QList<AppStorePageDraft> &all = m_model->appStorePageDrafts();
        const auto at = std::find_if(all.cbegin(), all.cend(),
                                     [&locale](const AppStorePageDraft &draft) { return draft.locale == locale; });
        // With three languages, Down on the last one gives 2 + 1 = 3 and Up on the first gives -1.
        // Both are out of range and do nothing, as does a language no longer in the list.
        const qsizetype next = at == all.cend() ? -1 : (at - all.cbegin()) + step;
        if (next < 0 || next >= all.size()) {
            return;
        }
        const QString target = all.at(next).locale;
        // The focus moves with the selection: kept text keeps both.
        chooseLocale(target, [rowsHolder, target] {
            // Looked up by name when the callback runs, because changing the selection may have
            // replaced the row that existed at the key press.
            if (auto *row = rowsHolder->findChild<QWidget *>(u"languageRow:"_s + target, Qt::FindDirectChildrenOnly)) {
                row->setFocus(Qt::OtherFocusReason);
            }
        });
    };
    actions.remove = [this](const QString &locale) {
        // The same two states make the row show a spinner in place of its minus button, so the
        // Delete key is ignored whenever the button is absent for that reason.
        if (m_model->removingAppStorePageLocale() == locale || m_translatingLocales.contains(locale)) {
            return;
        }
        const QList<AppStorePageDraft> &all = m_model->appStorePageDrafts();
        for (const AppStorePageDraft &draft : all) {
            // This is the test that also decides whether a row gets a minus button, so key and
            // button agree on what can be removed.
            if (draft.locale == locale && canRemoveLocale(draft, all, m_model->marketingContext())) {
                confirmRemoveLanguage(draft);
                return;
            }
        }
        // A row without a minus button: the model refuses, saying why.
        if (m_model->localeRemovalRefusal(locale)) {
            m_model->removeLocale(locale);
        }
    };
    // New rows join the end of the window's Tab chain: they are put back in
    // their place, after the stop that comes before the list.
    QWidget *tabBefore = m_sidebarAddButton->previousInFocusChain();
    // Walks backwards past widgets that Tab does not reach and past the rows themselves. Arriving
    // at the add button again means the whole chain was searched and no stop comes before the
    // list; the order is then left alone.
    while (tabBefore && tabBefore != m_sidebarAddButton
           && ((tabBefore->focusPolicy() & Qt::TabFocus) != Qt::TabFocus || rowsHolder->isAncestorOf(tabBefore))) {
        tabBefore = tabBefore->previousInFocusChain();
    }
    // Moves tabBefore on to the stop just placed, so the next call continues from there. The chain
    // becomes: earlier stop, first row, its minus button, second row, and so on.
    const auto placeInTabChain = [&tabBefore, this](QWidget *stop) {
        if (tabBefore && tabBefore != m_sidebarAddButton) {
            QWidget::setTabOrder(tabBefore, stop);
            tabBefore = stop;
        }
    };
    for (const AppStorePageDraft &draft : drafts) {
        auto *row = new LanguageRow(draft.locale, draft.locale == m_selectedLocale, actions);
        auto *layout = new QHBoxLayout(row);
        // The highlight starts 6 in from the edge, so a side margin of 12 leaves 6 between it and
        // the contents.
        layout->setContentsMargins(12, 3 + 4, 12, 3 + 4);
        layout->setSpacing(9);
        layout->addWidget(pagesheet::label(AppleMetadataLocale::flag(draft.locale), 13));
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *name = new ThemedLabel(AppleMetadataLocale::displayName(draft.locale), Theme::font(12, QFont::Medium),
                                     NamedColor::primary);
        auto *status = new ThemedLabel(
            languageStatus(draft, m_model->generatingLocale(), m_translatingLocales, m_failedTranslationLocales),
            Theme::font(9.5), NamedColor::secondary);
        status->setObjectName(u"languageStatus"_s);
        // A narrow sidebar shortens the texts with "…" rather than growing past its edge.
        for (ThemedLabel *text : {name, status}) {
            text->setElideMode(Qt::ElideRight);
            texts->addWidget(text);
        }
        layout->addLayout(texts, 1);
        // The spinner takes the place of both the dot and the minus button, so a language being
        // removed or translated offers no removal.
        if (m_model->removingAppStorePageLocale() == draft.locale || m_translatingLocales.contains(draft.locale)) {
            layout->addWidget(new CompactActivityIndicator);
        } else {
            // Blue stands for a draft that isPublishedDraft() accepts, yellow for one it does not.
            layout->addWidget(new StatusDot(isPublishedDraft(draft) ? NamedColor::blue : NamedColor::yellow));
            if (canRemoveLocale(draft, drafts, context)) {
                auto *remove = new QToolButton;
                remove->setObjectName(u"removeLanguage"_s);
                remove->setAutoRaise(true);
                remove->setIcon(symbolIcon(u"minus.circle"_s, Theme::color(NamedColor::secondary)));
                remove->setIconSize(QSize(12, 12));
                remove->setToolTip(u"Remove "_s + AppleMetadataLocale::displayName(draft.locale));
                // The draft is captured by value: the loop's reference points into the model's
                // list, which may have changed by the time of the click.
                connect(remove, &QToolButton::clicked, this, [this, draft] { confirmRemoveLanguage(draft); });
                layout->addWidget(remove);
            }
        }
        m_languageRows->addWidget(row);
        placeInTabChain(row);
        // Searched by name because only some rows have the button; it follows its own row in the
        // Tab order.
        if (auto *remove = row->findChild<QToolButton *>(u"removeLanguage"_s)) {
            placeInTabChain(remove);
        }
        // focusedLocale restores the focus of a row that was rebuilt; m_focusNewLocale, set by
        // addLanguagesFlow(), brings it to the first language just added.
        if (draft.locale == focusedLocale || draft.locale == m_focusNewLocale) {
            row->setFocus(Qt::OtherFocusReason);
        }
    }
    // The request is dropped only once the new row really holds the focus; until then it waits for
    // a later refresh. The opener is forgotten as well, as the focus no longer has to return to
    // the button.
    if (!m_focusNewLocale.isEmpty() && window()->focusWidget()
        && window()->focusWidget()->objectName() == u"languageRow:"_s + m_focusNewLocale) {
        m_focusNewLocale.clear();
        m_languageOpener = nullptr;
    }
    // Blocked for the whole run, from creating the drafts to the last translation.
    m_sidebarAddButton->setEnabled(!m_isCreatingLanguages);
}

void AppStorePageView::holdFocusWhileAdding()
{
    // The button goes busy and cannot hold the focus; the rows' holder keeps
    // it meanwhile, so it does not run on through the window.
    if (m_languageOpener && window()->focusWidget() == m_languageOpener) {
        m_languageRows->parentWidget()->setFocus(Qt::OtherFocusReason);
    }
}

void AppStorePageView::giveFocusBackAfterAdding()
{
    // Nothing was made: the focus goes back to the button.
    QWidget *opener = m_languageOpener;
    m_languageOpener = nullptr;
    m_focusNewLocale.clear();
    // The focus returns only if it is still parked on the rows' holder. If the user has moved it
    // elsewhere in the meantime, it stays there.
    if (opener && opener->isEnabled() && opener->isVisible()
        && window()->focusWidget() == m_languageRows->parentWidget()) {
        opener->setFocus(Qt::OtherFocusReason);
    }
}

void AppStorePageView::showLocalePicker()
{
    // A second request raises the open picker instead of stacking another on top of it.
    if (m_localePicker) {
        m_localePicker->raise();
        return;
    }
    // The picker is told which languages already have a draft.
    QSet<QString> existing;
    for (const AppStorePageDraft &draft : m_model->appStorePageDrafts()) {
        existing.insert(draft.locale);
    }
    auto *picker = new LocalePicker(existing, this);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->setWindowModality(Qt::WindowModal);
    connect(picker, &LocalePicker::localesAdded, this, &AppStorePageView::addLanguages);
    m_localePicker = picker;
    // open() returns at once; the choice arrives later through localesAdded.
    picker->open();
}

void AppStorePageView::confirmRemoveLanguage(const AppStorePageDraft &draft)
{
    m_languagePendingRemoval = draft;
    const QString name = AppleMetadataLocale::displayName(draft.locale);
    // One of the two IDs is enough: a language with only a version localization still exists in
    // App Store Connect, so the question must name both losses.
    const bool inStoreConnect = draft.appInfoLocalizationID || draft.versionLocalizationID;
    const ModalQuestion question{
        u"Remove "_s + name + u"?"_s,
        inStoreConnect
            ? u"This removes the language from App Store Connect and deletes its local draft. This cannot be undone."_s
            : u"This permanently deletes the local language draft."_s,
        {{u"Cancel"_s, ModalButtonRole::cancel}, {u"Remove"_s, ModalButtonRole::destructive}}};
    ModalSeam::ask(this, question, [this](const QString &button) {
        // Moving out of an optional leaves it engaged with a moved-from value, so the member is
        // reset explicitly. This happens for Cancel too, and no old request remains for the next
        // question.
        std::optional<AppStorePageDraft> pending = std::move(m_languagePendingRemoval);
        m_languagePendingRemoval.reset();
        // The answer is compared by its label, so this text must stay equal to the one given to
        // the button above.
        if (button == u"Remove"_s && pending) {
            removeLanguage(*pending);
        }
    });
}

void AppStorePageView::removeLanguage(const AppStorePageDraft &draft)
{
    m_languagePendingRemoval.reset();
    // Taken before the removal, because the message is shown when the draft no longer exists.
    const QString name = AppleMetadataLocale::displayName(draft.locale);
    m_model->removeLocale(draft.locale, Completion<bool>(this, [this, name](bool removed) {
                              if (removed) {
                                  showFeedback(name + u" removed"_s);
                              }
                          }));
}

// Runs one language task at a time: a new one first cancels the one before it. Cancelling is a
// request that the flows check between languages, so a step already being awaited still finishes.
// The body gets a weak pointer, since the view can be closed during a run.
void AppStorePageView::startLanguageTask(
    std::function<QCoro::Task<void>(QPointer<AppStorePageView>, Cancellation)> body)
{
    if (m_languageTask) {
        m_languageTask->cancel();
    }
    m_languageTask = TaskHandle::start([view = QPointer<AppStorePageView>(this), body = std::move(body)](
                                           Cancellation cancellation) { return body(view, cancellation); });
}

void AppStorePageView::addLanguages(const QStringList &codes)
{
    // The picker has just closed: its window is not active again yet.
    if (QWidget *focus = window()->focusWidget();
        focus && (focus == m_addLanguagesButton || focus == m_sidebarAddButton)) {
        m_languageOpener = focus;
    }
    // The lambda only forwards. The flow takes its arguments by value, so the coroutine keeps its
    // own copies after the lambda and its captures are gone.
    startLanguageTask([codes](QPointer<AppStorePageView> view, Cancellation cancellation) {
        return addLanguagesFlow(view, codes, cancellation);
    });
}

void AppStorePageView::retryTranslation()
{
    // Fixed at the click, so selecting another language afterwards does not redirect the retry.
    const QString locale = m_selectedLocale;
    startLanguageTask([locale](QPointer<AppStorePageView> view, Cancellation cancellation) {
        return translateLocalesFlow(view, {locale}, cancellation);
    });
}

// Works in two phases: first a draft is made for each chosen language, then translateLocalesFlow()
// fills those that were created. After each wait the view is checked again before it is used,
// because it may have been closed meanwhile.
QCoro::Task<void> AppStorePageView::addLanguagesFlow(QPointer<AppStorePageView> view, QStringList codes,
                                                    Cancellation cancellation)
{
    if (!view) {
        co_return;
    }
    // Held apart from the view, because the catch block below reports to the model before the view
    // is checked again.
    AppModel *model = view->m_model;
    // A key still being read is not a missing key.
    co_await model->awaitOpenAIConnection(cancellation);
    if (!view) {
        co_return;
    }
    // Read after the wait, so the guards judge the present state and not the one at the start.
    const auto &context = model->marketingContext();
    if (!context || !context->isComplete()) {
        // The focus has not been moved yet, so there is nothing to give back; only the memory of
        // the button is cleared.
        view->m_languageOpener = nullptr;
        view->reportGuardFailure(u"Complete and save App Context before adding translated languages."_s);
        co_return;
    }
    if (!model->openAIConnection()) {
        view->m_languageOpener = nullptr;
        view->reportGuardFailure(u"Configure an Open AI secret key before adding translated languages."_s);
        co_return;
    }
    // Must come before refresh(), which disables the button: a disabled widget loses the focus,
    // and it would pass to some other widget in the window.
    view->holdFocusWhileAdding();
    view->m_isCreatingLanguages = true;
    view->refresh();

    QStringList created;
    for (const QString &code : codes) {
        if (cancellation.isCancelled()) {
            break;
        }
        // Stays empty both when the call throws and when it returns nothing. One failure does not
        // end the loop: of de, fr and ja with fr failing, de and ja go on to translation.
        std::optional<AppStorePageDraft> draft;
        try {
            draft = co_await model->ensureDraftAsync(code);
        } catch (...) {
            model->present(std::current_exception());
        }
        if (!view) {
            co_return;
        }
        if (draft) {
            created.append(code);
        }
    }

    // Also taken when the run was cancelled after some drafts had been made.
    // translateLocalesFlow() then translates nothing and just clears the marks set here.
    if (!created.isEmpty()) {
        // Marked before the refresh below, so the new rows appear with a spinner straight away and
        // not with a minus button.
        for (const QString &code : created) {
            view->m_translatingLocales.insert(code);
        }
        // The focus is sent to the new row only if it came from one of the add buttons; otherwise
        // it is left where it is.
        if (view->m_languageOpener) {
            view->m_focusNewLocale = created.first();
        }
        // The new language is shown, unless text typed in this one would go.
        if (!view->typedPageName()) {
            view->m_selectedLocale = created.first();
            view->loadWorkingFromSelectedDraft();
        }
        view->refresh();
        // The inner flow resets m_isCreatingLanguages and refreshes when it is done, so nothing is
        // left to do here.
        co_await translateLocalesFlow(view, created, cancellation);
        co_return;
    }
    view->m_isCreatingLanguages = false;
    view->refresh();
    // Must follow the refresh, which enables the button again; a button still disabled would not
    // be given the focus.
    view->giveFocusBackAfterAdding();
    // A cancelled run ends silently, because the missing languages are then no failure.
    if (!cancellation.isCancelled()) {
        view->reportGuardFailure(u"The selected languages could not be added."_s);
    }
}

// Translates the languages one by one, for new languages as well as for a retry. Each is first
// marked as translating, then loses that mark and either gets the failed mark or not. A failure
// does not stop the rest.
QCoro::Task<void> AppStorePageView::translateLocalesFlow(QPointer<AppStorePageView> view, QStringList codes,
                                                        Cancellation cancellation)
{
    if (!view) {
        co_return;
    }
    AppModel *model = view->m_model;
    view->m_isCreatingLanguages = true;
    // Both counters start afresh with each run, so a retry of one language has a total of 1 and
    // shows no count.
    view->m_translationTotalCount = int(codes.size());
    view->m_translationCompletedCount = 0;
    for (const QString &code : codes) {
        view->m_translatingLocales.insert(code);
    }
    view->refresh();

    for (const QString &code : codes) {
        if (cancellation.isCancelled()) {
            break;
        }
        // An earlier failure is forgotten before the new attempt, which takes the failure banner
        // away while the translation runs.
        view->m_failedTranslationLocales.remove(code);
        view->refresh();
        // Remains false when the call throws, so an exception and a plain refusal are handled
        // alike below.
        bool translated = false;
        try {
            // The generation under way is not cancelled with the run.
            translated = co_await model->generateMetadataAsync(code, true);
        } catch (...) {
            model->present(std::current_exception());
        }
        if (!view) {
            co_return;
        }
        view->m_translatingLocales.remove(code);
        // Counts finished attempts, not successes; otherwise a run with a failure would never
        // reach its total.
        ++view->m_translationCompletedCount;
        if (translated) {
            // The editor is reloaded only for the language on display. Reloading for another one
            // would replace text that has nothing to do with this result.
            if (view->m_selectedLocale == code) {
                view->loadWorkingFromSelectedDraft();
            }
        } else {
            view->m_failedTranslationLocales.insert(code);
        }
        view->refresh();
    }

    // Languages the loop did not reach still carry the mark and would show a spinner for good.
    if (cancellation.isCancelled()) {
        for (const QString &code : codes) {
            view->m_translatingLocales.remove(code);
        }
    } else {
        // Counts the failed marks of this run's languages only. For three languages of which one
        // failed, translationFeedback() gets 3 and 1; if it returns no message, none is shown.
        const int failed = int(std::count_if(codes.begin(), codes.end(), [&view](const QString &code) {
            return view->m_failedTranslationLocales.contains(code);
        }));
        if (const auto message = translationFeedback(int(codes.size()), failed)) {
            view->showFeedback(*message);
        }
    }
    view->m_isCreatingLanguages = false;
    view->refresh();
}

} // namespace obrel
