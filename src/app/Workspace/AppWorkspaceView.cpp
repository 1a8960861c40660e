#include "AppWorkspaceView.h"

#include "Widgets/WriteWaitNotice.h"

#include "AddKeywordsView.h"
#include "KeywordDetailView.h"
#include "KeywordFilterPopover.h"
#include "KeywordsView.h"
#include "NotesEditorView.h"

#include "PageEditor/AppStorePageView.h"
// The page view's header leans on these for its inline getters.
#include "PageEditor/LocalePicker.h"
#include "PageEditor/MarketingContextEditor.h"
#include "PageEditor/MetadataPublishReview.h"
#include "Platform/Notifications.h"
#include "Pricing/PriceLocalizeView.h"
#include "Ratings/RatingsView.h"
#include "Widgets/FocusRing.h"
#include "Widgets/LoadingCapsule.h"
#include "Widgets/ModalSeam.h"
#include "Widgets/PopoverFrame.h"
#include "Widgets/SheetPlacement.h"
#include "Widgets/SymbolIcons.h"
#include "Widgets/Theme.h"
#include "Widgets/TrailingIconButton.h"
#include "Widgets/ThemedLabel.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace obrel {

namespace {

// The filters button: its symbol and, with active filters, a blue badge.
class FiltersButton : public QToolButton {
public:
    using QToolButton::QToolButton;
    int badge = 0;
};

// The active filter count on a blue disc centred on the filters button's
// top-trailing corner. It reaches past the button and its capsule, so it is
// a child of the keyword controls and follows the button there.
class FilterBadge : public QWidget {
public:
    FilterBadge(QWidget *button, QWidget *parent) : QWidget(parent), m_button(button)
    {
        setObjectName(QStringLiteral("filtersBadge"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedSize(14, 14);
        for (QWidget *watched = button; watched && watched != parent; watched = watched->parentWidget()) {
            watched->installEventFilter(this);
        }
        hide();
    }

    void setCount(int count)
    {
        m_count = count;
        place();
        update();
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            place();
            break;
        default:
            break;
        }
        return false;
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::color(NamedColor::blue));
        painter.drawEllipse(QRectF(rect()));
        painter.setPen(Theme::textOn(Theme::color(NamedColor::blue)));
        painter.setFont(Theme::roundedFont(8, QFont::Bold));
        painter.drawText(rect(), Qt::AlignCenter, QString::number(m_count));
    }

private:
    void place()
    {
        const QPoint corner = m_button->mapTo(parentWidget(), QPoint(m_button->width(), 0));
        move(corner.x() - 7, corner.y() - 7);
        setVisible(m_count > 0 && m_button->isVisibleTo(parentWidget()));
        raise();
    }

    QWidget *m_button;
    int m_count = 0;
};

QFrame *capsuleFrame(const QString &name, QWidget *parent)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(name);
    return frame;
}

} // namespace

AppWorkspaceView::AppWorkspaceView(AppModel *model, QWidget *parent)
    : QWidget(parent), m_model(model), m_lastMode(model->mode())
{
    setObjectName(QStringLiteral("appWorkspace"));
    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_capsule = new LoadingCapsule(this);
    m_capsule->setObjectName(QStringLiteral("modeLoadingCapsule"));
    m_capsule->hide();

    buildToolbar();

    m_lastAppID = model->selectedApp() ? std::optional(model->selectedApp()->id) : std::nullopt;
    const auto onSelection = [this] {
        const auto app = m_model->selectedApp();
        const std::optional<QUuid> id = app ? std::optional(app->id) : std::nullopt;
        if (id != m_lastAppID) {
            m_lastAppID = id;
            resetForSelectedApp();
        }
        updateContent();
        updateToolbar();
    };
    connect(model, &AppModel::selectedAppIDChanged, this, onSelection);
    connect(model, &AppModel::appsChanged, this, onSelection);
    connect(model, &AppModel::modeChanged, this, [this] {
        // The focus in the pane that goes (or in its toolbar items) goes on
        // in the new one, not to whatever Qt finds next in the window.
        QWidget *focused = QApplication::focusWidget();
        const bool focusGoes = focused && ((m_content && m_content->isAncestorOf(focused))
                                           || (m_toolbar && m_toolbar->isAncestorOf(focused)));
        if (focusGoes) {
            setFocus(Qt::OtherFocusReason);
        }
        if (m_model->mode() != m_lastMode) {
            m_lastMode = m_model->mode();
            resetForMode();
        }
        updateContent();
        updateToolbar();
        updateLoadingCapsule();
        if (focusGoes && hasFocus()) {
            focusContent();
        }
    });
    connect(model, &AppModel::isLoadingSelectionChanged, this, &AppWorkspaceView::updateLoadingCapsule);
    connect(&Notifications::defaultCenter(), &Notifications::posted, this, [this](const QString &name) {
        // Only a pane on screen for a selected app opens the sheet.
        if (name == Notifications::addKeywords && isVisible() && m_model->selectedApp()) {
            showAddKeywords();
        }
    });

    updateContent();
    updateToolbar();
    updateLoadingCapsule();
}

AppWorkspaceView::~AppWorkspaceView()
{
    if (m_toolbarTaken && m_toolbar) {
        // The window's toolbar holds the items; they go with the pane.
        m_toolbar->hide();
        m_toolbar->deleteLater();
    }
}

QWidget *AppWorkspaceView::takeToolbarItems()
{
    m_toolbarTaken = true;
    m_toolbarStrip->layout()->removeWidget(m_toolbar);
    m_toolbarStrip->hide();
    updateToolbar();
    return m_toolbar;
}

void AppWorkspaceView::buildToolbar()
{
    m_toolbarStrip = new QWidget(this);
    auto *strip = new QHBoxLayout(m_toolbarStrip);
    strip->setContentsMargins(12, 8, 12, 8);
    strip->addStretch();
    layout()->addWidget(m_toolbarStrip);
    m_toolbar = new QWidget(m_toolbarStrip);
    m_toolbar->setObjectName(QStringLiteral("workspaceToolbarItems"));
    strip->addWidget(m_toolbar);
    auto *row = new QHBoxLayout(m_toolbar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);

    // Keywords mode: storefront menu, "Add Keywords", then the control group.
    m_keywordControls = new QWidget(m_toolbar);
    auto *keywords = new QHBoxLayout(m_keywordControls);
    // Room above the control group for the filters badge.
    keywords->setContentsMargins(0, 4, 0, 4);
    keywords->setSpacing(10);

    m_storefrontButton = new QToolButton(m_keywordControls);
    m_storefrontButton->setObjectName(QStringLiteral("storefrontMenu"));
    m_storefrontButton->setToolTip(QStringLiteral("Storefront"));
    m_storefrontButton->setPopupMode(QToolButton::InstantPopup);
    m_storefrontButton->setAutoRaise(true);
    m_storefrontButton->setFont(Theme::font(12, QFont::DemiBold));
    m_storefrontButton->setMinimumWidth(112);
    m_storefrontButton->setMenu(new QMenu(m_storefrontButton));
    // Styled flat, it draws no focus of its own.
    addFocusRing(m_storefrontButton, 6);
    keywords->addWidget(m_storefrontButton);

    m_addButton = new TrailingIconButton(7, 17, m_keywordControls);
    m_addButton->setObjectName(QStringLiteral("addKeywordsButton"));
    m_addButton->setText(QStringLiteral("Add Keywords"));
    m_addButton->setIcon(symbolIcon(QStringLiteral("plus"), Qt::white));
    m_addButton->setFont(Theme::font(12, QFont::DemiBold));
    m_addButton->setToolTip(QStringLiteral("Add Keywords (Ctrl+K)"));
    m_addButton->setFixedHeight(32);
    m_addButton->setCursor(Qt::PointingHandCursor);
    m_addButton->setFocusPolicy(Qt::TabFocus);
    addFocusRing(m_addButton, 16, true);
    // Disabled (once saving has stopped) it must look it: the plain
    // button's fill and a muted label, not the accent.
    m_addButton->setStyleSheet(QStringLiteral("QPushButton { color: white; background: rgb(92, 79, 250); border: none; "
                                              "border-radius: 16px; padding: 0 17px; }"
                                              "QPushButton:disabled { color: palette(dark); background: palette(button); "
                                              "border: 1px solid palette(mid); }"));
    connect(m_addButton, &QPushButton::clicked, this, &AppWorkspaceView::showAddKeywords);
    keywords->addWidget(m_addButton);

    auto *group = capsuleFrame(QStringLiteral("keywordControlsGroup"), m_keywordControls);
    group->setFixedHeight(34);
    // Its ideal width: the search field inside would otherwise stretch it.
    group->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_controlsGroup = group;
    auto *controls = new QHBoxLayout(group);
    controls->setContentsMargins(12, 0, 12, 0);
    controls->setSpacing(12);

    auto *filters = new FiltersButton(group);
    m_filtersButton = filters;
    m_filtersButton->setObjectName(QStringLiteral("filtersButton"));
    m_filtersButton->setIcon(symbolIcon(QStringLiteral("line.3.horizontal.decrease.circle")));
    m_filtersButton->setToolTip(QStringLiteral("Filters"));
    m_filtersButton->setAutoRaise(true);
    m_filtersButton->setFixedSize(28, 26);
    connect(m_filtersButton, &QToolButton::clicked, this, &AppWorkspaceView::toggleFilters);
    controls->addWidget(m_filtersButton);
    m_filtersBadge = new FilterBadge(m_filtersButton, m_keywordControls);

    m_sortPicker = new QComboBox(group);
    m_sortPicker->setObjectName(QStringLiteral("sortPicker"));
    m_sortPicker->setAccessibleName(QStringLiteral("Sort"));
    m_sortPicker->setFixedWidth(112);
    m_sortPicker->setFocusPolicy(Qt::TabFocus);
    for (KeywordSortOption option : allKeywordSortOptions()) {
        m_sortPicker->addItem(title(option), int(option));
    }
    connect(m_sortPicker, &QComboBox::activated, this,
            [this](int index) { setSortOption(KeywordSortOption(m_sortPicker->itemData(index).toInt())); });
    controls->addWidget(m_sortPicker);

    m_moreButton = new QToolButton(group);
    m_moreButton->setObjectName(QStringLiteral("moreMenu"));
    m_moreButton->setIcon(symbolIcon(QStringLiteral("ellipsis.circle")));
    m_moreButton->setAccessibleName(QStringLiteral("More"));
    m_moreButton->setPopupMode(QToolButton::InstantPopup);
    m_moreButton->setAutoRaise(true);
    m_moreButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    auto *more = new QMenu(m_moreButton);
    more->addAction(QStringLiteral("Refresh All"), this, &AppWorkspaceView::refreshAll);
    QAction *exportAction = more->addAction(QStringLiteral("Export Keywords\u2026"));
    // The export lives in the settings window; this entry has no action of its own.
    exportAction->setEnabled(false);
    more->addSeparator();
    QAction *deleteAction = more->addAction(QStringLiteral("Delete App"), this, &AppWorkspaceView::confirmDeleteApp);
    deleteAction->setObjectName(QStringLiteral("deleteAppAction"));
    m_moreButton->setMenu(more);
    controls->addWidget(m_moreButton);

    m_searchField = new QLineEdit(group);
    m_searchField->setObjectName(QStringLiteral("keywordSearchField"));
    m_searchField->setPlaceholderText(QStringLiteral("Search"));
    m_searchField->setFixedWidth(145);
    m_searchField->setFrame(false);
    m_searchField->hide();
    connect(m_searchField, &QLineEdit::textEdited, this, &AppWorkspaceView::setSearch);
    controls->addWidget(m_searchField);
    m_searchToggle = new QToolButton(group);
    m_searchToggle->setObjectName(QStringLiteral("searchToggle"));
    m_searchToggle->setAutoRaise(true);
    connect(m_searchToggle, &QToolButton::clicked, this, &AppWorkspaceView::toggleSearch);
    controls->addWidget(m_searchToggle);
    keywords->addWidget(group);
    row->addWidget(m_keywordControls);

    // Ratings mode, real app: one search capsule.
    m_ratingsControls = capsuleFrame(QStringLiteral("ratingsSearchCapsule"), m_toolbar);
    m_ratingsControls->setFixedHeight(28);
    // The capsule hugs its 220-point field instead of taking the toolbar's room.
    m_ratingsControls->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto *ratings = new QHBoxLayout(m_ratingsControls);
    ratings->setContentsMargins(10, 0, 10, 0);
    ratings->setSpacing(8);
    ratings->addWidget(new SymbolLabel(QStringLiteral("magnifyingglass"), 11, NamedColor::secondary, m_ratingsControls));
    m_ratingsSearch = new QLineEdit(m_ratingsControls);
    m_ratingsSearch->setObjectName(QStringLiteral("ratingsSearchField"));
    m_ratingsSearch->setPlaceholderText(QStringLiteral("Search"));
    m_ratingsSearch->setFrame(false);
    m_ratingsSearch->setFont(Theme::font(12));
    m_ratingsSearch->setFixedWidth(220);
    connect(m_ratingsSearch, &QLineEdit::textEdited, this, &AppWorkspaceView::setSearch);
    ratings->addWidget(m_ratingsSearch);
    row->addWidget(m_ratingsControls);

    rebuildStorefrontMenu();
    applyTheme();
    connect(&Theme::shared(), &Theme::changed, this, &AppWorkspaceView::applyTheme);
}

void AppWorkspaceView::applyTheme()
{
    // Styled controls keep the colours they were polished with: the toolbar's
    // are styled again whenever the appearance changes while the pane stays.
    // The menu's arrow sits clear of the title instead of under its last letter.
    m_storefrontButton->setStyleSheet(QStringLiteral("QToolButton { padding: 4px 16px 4px 6px; border: none; color: %1; }"
                                                     "QToolButton::menu-indicator { subcontrol-origin: padding;"
                                                     " subcontrol-position: center right; right: 3px; }")
                                          .arg(Theme::color(NamedColor::primary).name(QColor::HexArgb)));
    // A sheet's text colour would make the placeholder that colour at half
    // strength: the palette's own colours stay.
    m_ratingsSearch->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    m_controlsGroup->setStyleSheet(
        QStringLiteral("#keywordControlsGroup { background: %1; border: 1px solid %2; border-radius: 17px; }")
            .arg(Theme::color(NamedColor::quaternaryFill, 0.42).name(QColor::HexArgb),
                 Theme::color(NamedColor::separator, 0.7).name(QColor::HexArgb)));
    m_ratingsControls->setStyleSheet(
        QStringLiteral("#ratingsSearchCapsule { background: %1; border: 1px solid %2; border-radius: 14px; }")
            .arg(Theme::color(NamedColor::quaternaryFill, 0.5).name(QColor::HexArgb),
                 Theme::color(NamedColor::separator, 0.45).name(QColor::HexArgb)));
}

void AppWorkspaceView::rebuildStorefrontMenu()
{
    m_storefrontButton->setText(storefrontMenuTitle());
    QMenu *menu = m_storefrontButton->menu();
    if (menu->isEmpty()) {
        fillStorefrontMenu(
            menu, Storefront::all(),
            [this] {
                KeywordFilters next = m_filters;
                next.storefrontCodes.clear();
                setFilters(next);
            },
            [this](const Storefront &storefront) { toggleStorefront(storefront.code); });
    }
    checkStorefronts(menu, m_filters.storefrontCodes);
}

QString AppWorkspaceView::storefrontMenuTitle() const
{
    return obrel::storefrontMenuTitle(m_filters);
}

int AppWorkspaceView::filtersBadgeCount() const
{
    return static_cast<FiltersButton *>(m_filtersButton)->badge;
}

void AppWorkspaceView::setSearch(const QString &search)
{
    m_search = search;
    if (m_searchField->text() != search) {
        m_searchField->setText(search);
    }
    if (m_ratingsSearch->text() != search) {
        m_ratingsSearch->setText(search);
    }
    applyQuery();
}

void AppWorkspaceView::setFilters(const KeywordFilters &filters)
{
    m_filters = filters;
    auto *button = static_cast<FiltersButton *>(m_filtersButton);
    button->badge = m_filters.activeFilterCount();
    static_cast<FilterBadge *>(m_filtersBadge)->setCount(button->badge);
    rebuildStorefrontMenu();
    if (m_filterPopover && m_filterPopover->filters() != m_filters) {
        m_filterPopover->setFilters(m_filters);
    }
    applyQuery();
}

void AppWorkspaceView::setSortOption(KeywordSortOption option)
{
    m_sort = option;
    m_sortPicker->setCurrentIndex(m_sortPicker->findData(int(option)));
    applyQuery();
}

void AppWorkspaceView::applyQuery()
{
    if (KeywordsView *view = keywordsView()) {
        view->setQuery(m_search, m_filters, m_sort);
    }
    if (auto *ratings = qobject_cast<RatingsView *>(m_content)) {
        ratings->setSearch(m_search);
    }
}

void AppWorkspaceView::toggleStorefront(const QString &code)
{
    KeywordFilters next = m_filters;
    next.toggleStorefront(code);
    setFilters(next);
}

void AppWorkspaceView::showAddKeywords()
{
    if (m_addKeywords) {
        m_addKeywords->raise();
        return;
    }
    m_addKeywords = new AddKeywordsView(m_model, this);
    m_addKeywords->setAttribute(Qt::WA_DeleteOnClose);
    // After an add the work goes on in the rows it added; a cancel goes back
    // to where the sheet was opened from.
    returnFocusOnClose(m_addKeywords, [this, opener = QPointer<QWidget>(QApplication::focusWidget())](int result) {
        KeywordsView *view = keywordsView();
        if (result == QDialog::Accepted && view) {
            return static_cast<QWidget *>(view->table());
        }
        return opener && opener->window() == window() ? opener.data() : nullptr;
    });
    m_addKeywords->open();
}

void AppWorkspaceView::showKeywordDetail(const TrackedKeyword &keyword)
{
    // A later request replaces the sheet shown.
    if (m_detail) {
        m_detail->close();
    }
    m_detail = new KeywordDetailView(keyword, this);
    m_detail->setAttribute(Qt::WA_DeleteOnClose);
    m_detail->open();
}

void AppWorkspaceView::editNotes(const TrackedKeyword &keyword)
{
    // One whose save waits stays until it is stored: closing it would take
    // the save back.
    if (m_notes && !m_notes->writeWaitNotice()->isWaiting()) {
        m_notes->close();
    }
    m_notes = new NotesEditorView(m_model, keyword, this);
    m_notes->setAttribute(Qt::WA_DeleteOnClose);
    // A save it leaves waiting is said over the table from then on.
    connect(m_notes, &QObject::destroyed, this, [this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (KeywordsView *view = keywordsView()) {
                    view->updateLoadingCapsule();
                }
            },
            Qt::QueuedConnection);
    });
    m_notes->open();
}

void AppWorkspaceView::toggleSearch()
{
    m_searchExpanded = !m_searchExpanded;
    if (!m_searchExpanded) {
        setSearch(QString());
    }
    updateToolbar();
    if (m_searchExpanded) {
        m_searchField->setFocus();
    }
}

void AppWorkspaceView::toggleFilters()
{
    if (m_popoverFrame && m_popoverFrame->isVisible()) {
        m_popoverFrame->close();
        return;
    }
    m_popoverFrame = new PopoverFrame(this);
    m_popoverFrame->setAttribute(Qt::WA_DeleteOnClose);
    auto *box = new QVBoxLayout(m_popoverFrame);
    box->setContentsMargins(0, 0, 0, 0);
    m_filterPopover = new KeywordFilterPopover(m_filters, Storefront::all(), keywordInsightNames(), m_popoverFrame);
    box->addWidget(m_filterPopover);
    connect(m_filterPopover, &KeywordFilterPopover::filtersChanged, this, &AppWorkspaceView::setFilters);
    m_popoverFrame->showAttachedTo(m_filtersButton);
}

void AppWorkspaceView::refreshAll()
{
    m_model->refreshSelectedApp(true);
}

void AppWorkspaceView::confirmDeleteApp()
{
    // The app is fixed when the question is asked: another window may change
    // the selection while the confirmation is open.
    const auto app = m_model->selectedApp();
    if (!app) {
        return;
    }
    const QUuid appID = app->id;
    m_deleteConfirmation = ModalSeam::confirm(
        this, QStringLiteral("Delete App?"),
        QStringLiteral("This permanently removes the app, keywords, competitors, and locally recorded history."),
        QStringLiteral("Delete"), [model = QPointer<AppModel>(m_model), appID](bool confirmed) {
            if (!confirmed || !model) {
                return;
            }
            const auto &apps = model->apps();
            const bool exists = std::any_of(apps.cbegin(), apps.cend(),
                                            [&appID](const TrackedApp &candidate) { return candidate.id == appID; });
            if (exists) {
                model->deleteApp(appID);
            }
        });
}

AddKeywordsView *AppWorkspaceView::addKeywordsSheet() const
{
    return m_addKeywords;
}

KeywordDetailView *AppWorkspaceView::detailSheet() const
{
    return m_detail;
}

NotesEditorView *AppWorkspaceView::notesSheet() const
{
    return m_notes;
}

KeywordFilterPopover *AppWorkspaceView::filterPopover() const
{
    return m_filterPopover;
}

KeywordsView *AppWorkspaceView::keywordsView() const
{
    return qobject_cast<KeywordsView *>(m_content);
}

void AppWorkspaceView::updateContent()
{
    const auto app = m_model->selectedApp();
    std::optional<WorkspaceIdentity> identity;
    if (app) {
        identity = WorkspaceIdentity{app->id, m_model->mode()};
    }
    if (identity == m_identity) {
        return;
    }
    m_identity = identity;
    if (m_content) {
        m_content->hide();
        m_content->deleteLater();
        m_content = nullptr;
    }
    if (!app) {
        return;
    }
    switch (m_model->mode()) {
    case AppModel::Mode::keywords: {
        auto *view = new KeywordsView(m_model, *app, this);
        view->setQuery(m_search, m_filters, m_sort);
        connect(view, &KeywordsView::detailRequested, this, &AppWorkspaceView::showKeywordDetail);
        connect(view, &KeywordsView::notesRequested, this, &AppWorkspaceView::editNotes);
        m_content = view;
        break;
    }
    case AppModel::Mode::appStorePage: {
        auto *view = new AppStorePageView(m_model, *app, this);
        connect(view, &AppStorePageView::openSettingsRequested, this, &AppWorkspaceView::openSettingsRequested);
        m_content = view;
        break;
    }
    case AppModel::Mode::ratings:
        m_content = new RatingsView(m_model, *app, m_search, this);
        break;
    case AppModel::Mode::priceLocalize:
        m_content = new PriceLocalizeView(m_model, *app, this);
        break;
    }
    layout()->addWidget(m_content);
    m_content->show();
    m_capsule->raise();
}

void AppWorkspaceView::focusContent()
{
    for (QWidget *next = m_content ? m_content->nextInFocusChain() : nullptr; next && next != m_content;
         next = next->nextInFocusChain()) {
        if (!m_content->isAncestorOf(next)) {
            continue;
        }
        if ((next->focusPolicy() & Qt::TabFocus) && next->isVisible() && next->isEnabled() && !next->focusProxy()) {
            next->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    // A pane with no control yet (still loading): the focus stays with the
    // pane, where Tab goes on from.
}

void AppWorkspaceView::updateToolbar()
{
    const auto app = m_model->selectedApp();
    const AppModel::Mode mode = m_model->mode();
    const bool keywords = app && mode == AppModel::Mode::keywords;
    const bool ratings = app && mode == AppModel::Mode::ratings && app->kind == TrackedAppKind::real;
    m_keywordControls->setVisible(keywords);
    m_ratingsControls->setVisible(ratings);
    m_searchField->setVisible(m_searchExpanded);
    m_searchToggle->setIcon(symbolIcon(m_searchExpanded ? QStringLiteral("xmark") : QStringLiteral("magnifyingglass")));
    m_searchToggle->setAccessibleName(m_searchExpanded ? QStringLiteral("Close Search") : QStringLiteral("Search"));
    m_searchToggle->setToolTip(m_searchToggle->accessibleName());
    m_sortPicker->setCurrentIndex(m_sortPicker->findData(int(m_sort)));
    m_toolbar->setVisible(keywords || ratings);
    m_toolbarStrip->setVisible(!m_toolbarTaken && (keywords || ratings));
}

void AppWorkspaceView::updateLoadingCapsule()
{
    const AppModel::Mode mode = m_model->mode();
    const bool shown = m_model->isLoadingSelection() && mode != AppModel::Mode::keywords && m_model->selectedApp();
    m_capsule->setText(QStringLiteral("Loading ") + title(mode) + QStringLiteral("\u2026"));
    m_capsule->setVisible(shown);
    if (shown) {
        m_capsule->centreOver(rect());
        m_capsule->raise();
    }
}

QString AppWorkspaceView::loadingCapsuleText() const
{
    return m_capsule->isHidden() ? QString() : m_capsule->text();
}

void AppWorkspaceView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateLoadingCapsule();
}

void AppWorkspaceView::resetForSelectedApp()
{
    setFilters(KeywordFilters());
    setSearch(QString());
    setSortOption(KeywordSortOption::lastChange);
}

void AppWorkspaceView::closeSheets()
{
    if (m_popoverFrame) {
        m_popoverFrame->close();
    }
    for (QDialog *sheet : {static_cast<QDialog *>(m_detail.data()), static_cast<QDialog *>(m_notes.data()),
                           static_cast<QDialog *>(m_addKeywords.data())}) {
        // A sheet whose save waits stays, and closes once it is stored.
        if (sheet && !sheet->property(WriteWaitNotice::waitingProperty).toBool()) {
            sheet->reject();
        }
    }
    // The closed sheets are deleted later; the pane forgets them now.
    m_detail = nullptr;
    m_notes = nullptr;
    m_addKeywords = nullptr;
}

void AppWorkspaceView::resetForMode()
{
    setSearch(QString());
    m_searchExpanded = false;
    closeSheets();
    updateToolbar();
}

} // namespace obrel
