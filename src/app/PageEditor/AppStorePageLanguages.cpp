// The language sidebar and the runs that add, translate and remove languages.

#include "AppStorePageView.h"

#include "AppleMetadataLocale.h"
#include "LocalePicker.h"
#include "MarketingContextEditor.h"
#include "MetadataPublishReview.h"
#include "PageSheetParts.h"

#include "Widgets/CompactActivityIndicator.h"
#include "Widgets/ModalSeam.h"
#include "Widgets/SymbolIcons.h"
#include "Widgets/Theme.h"

#include <QHBoxLayout>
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
        painter.setBrush(Theme::color(m_color));
        painter.drawEllipse(rect());
    }

private:
    NamedColor m_color;
};

// One language of the sidebar; a click selects it.
class LanguageRow : public QWidget {
public:
    LanguageRow(QString locale, bool selected, std::function<void(const QString &)> onSelect)
        : m_locale(std::move(locale)), m_selected(selected), m_onSelect(std::move(onSelect))
    {
        setObjectName(u"languageRow:"_s + m_locale);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton) {
            m_onSelect(m_locale);
        }
    }
    void paintEvent(QPaintEvent *) override
    {
        if (!m_selected) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::color(NamedColor::accent, 0.18));
        painter.drawRoundedRect(QRectF(rect()).adjusted(6, 0, -6, 0), 6, 6);
    }

private:
    QString m_locale;
    bool m_selected;
    std::function<void(const QString &)> m_onSelect;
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
    auto *rows = new QWidget;
    auto *rowsColumn = new QVBoxLayout(rows);
    rowsColumn->setContentsMargins(0, 6, 0, 6);
    rowsColumn->setSpacing(0);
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
    m_sidebarAddButton->setAutoDefault(false);
    m_sidebarAddButton->setStyleSheet(u"QPushButton { text-align: left; padding: 14px; border: none; }"_s);
    connect(m_sidebarAddButton, &QPushButton::clicked, this, &AppStorePageView::showLocalePicker);
    column->addWidget(m_sidebarAddButton);
    return sidebar;
}

void AppStorePageView::refreshSidebar()
{
    pagesheet::clearLayout(m_languageRows);
    const QList<AppStorePageDraft> &drafts = m_model->appStorePageDrafts();
    const auto &context = m_model->marketingContext();
    for (const AppStorePageDraft &draft : drafts) {
        auto *row = new LanguageRow(draft.locale, draft.locale == m_selectedLocale,
                                    [this](const QString &locale) { selectLocale(locale); });
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(12, 3 + 4, 12, 3 + 4);
        layout->setSpacing(9);
        layout->addWidget(pagesheet::label(AppleMetadataLocale::flag(draft.locale), 13));
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        QLabel *name = pagesheet::label(AppleMetadataLocale::displayName(draft.locale), 12, QFont::Medium);
        QLabel *status = pagesheet::label(
            languageStatus(draft, m_model->generatingLocale(), m_translatingLocales, m_failedTranslationLocales), 9.5,
            QFont::Normal, true);
        status->setObjectName(u"languageStatus"_s);
        // A narrow sidebar clips the texts rather than growing past its edge.
        for (QLabel *text : {name, status}) {
            text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            texts->addWidget(text);
        }
        layout->addLayout(texts, 1);
        if (m_model->removingAppStorePageLocale() == draft.locale || m_translatingLocales.contains(draft.locale)) {
            layout->addWidget(new CompactActivityIndicator);
        } else {
            layout->addWidget(new StatusDot(isPublishedDraft(draft) ? NamedColor::blue : NamedColor::yellow));
            if (canRemoveLocale(draft, drafts, context)) {
                auto *remove = new QToolButton;
                remove->setObjectName(u"removeLanguage"_s);
                remove->setAutoRaise(true);
                remove->setIcon(symbolIcon(u"minus.circle"_s, Theme::color(NamedColor::secondary)));
                remove->setIconSize(QSize(12, 12));
                remove->setToolTip(u"Remove "_s + AppleMetadataLocale::displayName(draft.locale));
                connect(remove, &QToolButton::clicked, this, [this, draft] { confirmRemoveLanguage(draft); });
                layout->addWidget(remove);
            }
        }
        m_languageRows->addWidget(row);
    }
    m_sidebarAddButton->setEnabled(!m_isCreatingLanguages);
}

void AppStorePageView::showLocalePicker()
{
    if (m_localePicker) {
        m_localePicker->raise();
        return;
    }
    QSet<QString> existing;
    for (const AppStorePageDraft &draft : m_model->appStorePageDrafts()) {
        existing.insert(draft.locale);
    }
    auto *picker = new LocalePicker(existing, this);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->setWindowModality(Qt::WindowModal);
    connect(picker, &LocalePicker::localesAdded, this, &AppStorePageView::addLanguages);
    m_localePicker = picker;
    picker->open();
}

void AppStorePageView::confirmRemoveLanguage(const AppStorePageDraft &draft)
{
    m_languagePendingRemoval = draft;
    const QString name = AppleMetadataLocale::displayName(draft.locale);
    const bool inStoreConnect = draft.appInfoLocalizationID || draft.versionLocalizationID;
    const ModalQuestion question{
        u"Remove "_s + name + u"?"_s,
        inStoreConnect
            ? u"This removes the language from App Store Connect and deletes its local draft. This cannot be undone."_s
            : u"This permanently deletes the local language draft."_s,
        {{u"Cancel"_s, ModalButtonRole::cancel}, {u"Remove"_s, ModalButtonRole::destructive}}};
    ModalSeam::ask(this, question, [this](const QString &button) {
        std::optional<AppStorePageDraft> pending = std::move(m_languagePendingRemoval);
        m_languagePendingRemoval.reset();
        if (button == u"Remove"_s && pending) {
            removeLanguage(*pending);
        }
    });
}

void AppStorePageView::removeLanguage(const AppStorePageDraft &draft)
{
    m_languagePendingRemoval.reset();
    const QString name = AppleMetadataLocale::displayName(draft.locale);
    m_model->removeLocale(draft.locale, Completion<bool>(this, [this, name](bool removed) {
                              if (removed) {
                                  showFeedback(name + u" removed"_s);
                              }
                          }));
}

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
    startLanguageTask([codes](QPointer<AppStorePageView> view, Cancellation cancellation) {
        return addLanguagesFlow(view, codes, cancellation);
    });
}

void AppStorePageView::retryTranslation()
{
    const QString locale = m_selectedLocale;
    startLanguageTask([locale](QPointer<AppStorePageView> view, Cancellation cancellation) {
        return translateLocalesFlow(view, {locale}, cancellation);
    });
}

QCoro::Task<void> AppStorePageView::addLanguagesFlow(QPointer<AppStorePageView> view, QStringList codes,
                                                    Cancellation cancellation)
{
    if (!view) {
        co_return;
    }
    AppModel *model = view->m_model;
    const auto &context = model->marketingContext();
    if (!context || !context->isComplete()) {
        view->reportGuardFailure(u"Complete and save App Context before adding translated languages."_s);
        co_return;
    }
    if (!model->openAIConnection()) {
        view->reportGuardFailure(u"Configure an Open AI secret key before adding translated languages."_s);
        co_return;
    }
    view->m_isCreatingLanguages = true;
    view->refresh();

    QStringList created;
    for (const QString &code : codes) {
        if (cancellation.isCancelled()) {
            break;
        }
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

    if (!created.isEmpty()) {
        for (const QString &code : created) {
            view->m_translatingLocales.insert(code);
        }
        view->m_selectedLocale = created.first();
        view->loadWorkingFromSelectedDraft();
        view->refresh();
        co_await translateLocalesFlow(view, created, cancellation);
        co_return;
    }
    view->m_isCreatingLanguages = false;
    view->refresh();
    if (!cancellation.isCancelled()) {
        view->reportGuardFailure(u"The selected languages could not be added."_s);
    }
}

QCoro::Task<void> AppStorePageView::translateLocalesFlow(QPointer<AppStorePageView> view, QStringList codes,
                                                        Cancellation cancellation)
{
    if (!view) {
        co_return;
    }
    AppModel *model = view->m_model;
    view->m_isCreatingLanguages = true;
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
        view->m_failedTranslationLocales.remove(code);
        view->refresh();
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
        ++view->m_translationCompletedCount;
        if (translated) {
            if (view->m_selectedLocale == code) {
                view->loadWorkingFromSelectedDraft();
            }
        } else {
            view->m_failedTranslationLocales.insert(code);
        }
        view->refresh();
    }

    if (cancellation.isCancelled()) {
        for (const QString &code : codes) {
            view->m_translatingLocales.remove(code);
        }
    } else {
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
