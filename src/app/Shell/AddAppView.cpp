/*
 * Runs the sheet that searches the store by text, or App Store Connect by bundle ID, and adds the
 * app chosen or a temporary one. Query, platform and storefront form one key; a change of key
 * cancels the running search and restarts a short pause, after which a coroutine asks for the
 * answer and keeps it only if the key is still current. Results, error and the searching flag are
 * shared state that rebuildResults turns into widgets. An add first asks to leave the page, then
 * locks the add buttons, and closes the sheet if an app comes back.
 */
#include "AddAppView.h"

#include "PageEditor/PageLeaving.h"
#include "Widgets/WriteWaitNotice.h"
#include "Widgets/ButtonText.h"

#include "StorefrontPicker.h"
#include "AppModel/AppModel.h"
#include "Catalogue/LiveAppleStoreClient.h"
#include "Generation/UserPerceivedText.h"
#include "Platform/UserFacingError.h"
#include "Widgets/CompactActivityIndicator.h"
#include "Widgets/ContentUnavailableView.h"
#include "Widgets/Formatting.h"
#include "Widgets/RemoteImageLoader.h"
#include "Widgets/SheetPlacement.h"
#include "Widgets/SymbolIcons.h"
#include "Widgets/Theme.h"
#include "Widgets/ThemedLabel.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace obrel {

namespace {

// A 46 × 46 artwork with radius-10 corners, a quaternary square until loaded.
class Artwork : public QWidget {
public:
    Artwork(const std::optional<QString> &address, QWidget *parent) : QWidget(parent)
    {
        setFixedSize(46, 46);
        // With no address nothing is loaded and the placeholder square stays.
        if (address) {
            RemoteImageLoader::shared().load(QUrl(*address), this, [this](const QImage &image) {
                m_image = image;
                update();
            });
        }
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 10, 10);
        if (m_image.isNull()) {
            painter.fillPath(clip, Theme::color(NamedColor::quaternaryFill, 2.0));
            return;
        }
        painter.setClipPath(clip);
        const QSizeF size = m_image.size();
        // The larger of the two scales fills the square and lets the clip cut the overhang. An
        // image of 100 × 50 gets max(0.46, 0.92) = 0.92, is drawn 92 × 46 from x = -23, and loses
        // 23 on each side. The null check above keeps the divisors from being zero.
        const qreal scale = std::max(width() / size.width(), height() / size.height());
        const QSizeF shown = size * scale;
        painter.drawImage(QRectF((width() - shown.width()) / 2, (height() - shown.height()) / 2, shown.width(), shown.height()),
                          m_image);
    }

private:
    QImage m_image;
};

QToolButton *addButton(const QString &name, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setIcon(symbolIcon(QStringLiteral("plus.circle.fill"), Theme::color(NamedColor::accent)));
    button->setIconSize(QSize(20, 20));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    // The "Add " prefix is more than a label: addButtons() finds these buttons by it, so with
    // other wording they would stay enabled while an add runs.
    button->setAccessibleName(QStringLiteral("Add ") + name);
    button->setToolTip(QStringLiteral("Add ") + name);
    return button;
}

// One store-search result; a divider under it, indented past the artwork.
class SearchResultRow : public QWidget {
public:
    SearchResultRow(const AppleApp &app, std::function<void(QAbstractButton *)> add, QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("searchResultRow"));
        setFixedHeight(66);
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(18, 0, 18, 0);
        layout->setSpacing(12);
        layout->addWidget(new Artwork(app.artworkURL100, this));
        auto *texts = new QVBoxLayout();
        texts->setSpacing(3);
        texts->addStretch();
        // Names and sellers run long in the store: one line each, elided, so
        // the rating and "+" stay in view.
        auto *name = new ThemedLabel(app.name, Theme::font(13, QFont::DemiBold), NamedColor::primary, this);
        name->setObjectName(QStringLiteral("name"));
        name->setElideMode(Qt::ElideRight);
        texts->addWidget(name);
        auto *seller = new ThemedLabel(app.sellerName.value_or(QStringLiteral("Unknown Developer")), Theme::font(11),
                                       NamedColor::secondary, this);
        seller->setObjectName(QStringLiteral("seller"));
        seller->setElideMode(Qt::ElideRight);
        texts->addWidget(seller);
        texts->addStretch();
        layout->addLayout(texts, 1);
        if (app.averageRating) {
            auto *rating = new QHBoxLayout();
            rating->setSpacing(4);
            rating->addWidget(new SymbolLabel(QStringLiteral("star.fill"), 11, NamedColor::secondary, this));
            auto *value = new ThemedLabel(ratingText(*app.averageRating), Theme::font(11), NamedColor::secondary, this);
            value->setObjectName(QStringLiteral("rating"));
            rating->addWidget(value);
            layout->addLayout(rating);
        }
        auto *button = addButton(app.name, this);
        // The button hands itself over so that beginAdd can put a spinner in its place.
        QObject::connect(button, &QToolButton::clicked, this, [add = std::move(add), button] { add(button); });
        layout->addWidget(button);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(QPen(Theme::color(NamedColor::separator), 1));
        // 76 is the 18 margin, the 46 artwork and the 12 spacing, where the texts begin. The half
        // pixel centres the line on the row's last pixel row.
        painter.drawLine(QPointF(76, height() - 0.5), QPointF(width(), height() - 0.5));
    }
};

// The bundle-ID result from App Store Connect.
QWidget *appStoreConnectRow(const AppStoreConnectOwnedApp &app, std::function<void(QAbstractButton *)> add,
                            QWidget *parent)
{
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("appStoreConnectRow"));
    row->setFixedHeight(72);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(18, 0, 18, 0);
    layout->setSpacing(12);
    // The box is as large as a search result's artwork, so the texts of both kinds of row start at
    // the same x.
    auto *symbolBox = new QWidget(row);
    symbolBox->setFixedSize(46, 46);
    auto *symbolLayout = new QHBoxLayout(symbolBox);
    symbolLayout->setContentsMargins(0, 0, 0, 0);
    symbolLayout->addWidget(new SymbolLabel(QStringLiteral("app.badge.checkmark"), 24, NamedColor::secondary, symbolBox),
                            0, Qt::AlignCenter);
    layout->addWidget(symbolBox);
    auto *texts = new QVBoxLayout();
    texts->setSpacing(3);
    texts->addStretch();
    for (auto *label : {new ThemedLabel(app.name, Theme::font(13, QFont::DemiBold), NamedColor::primary, row),
                        new ThemedLabel(app.bundleID, Theme::font(11), NamedColor::secondary, row)}) {
        label->setElideMode(Qt::ElideRight);
        texts->addWidget(label);
    }
    texts->addWidget(new ThemedLabel(QStringLiteral("App Store Connect"), Theme::font(10), NamedColor::tertiary, row));
    texts->addStretch();
    layout->addLayout(texts, 1);
    auto *button = addButton(app.name, row);
    QObject::connect(button, &QToolButton::clicked, row, [add = std::move(add), button] { add(button); });
    layout->addWidget(button);
    return row;
}

// A content-unavailable view of the results area, 180 high.
QWidget *unavailableView(const QString &symbol, const QString &title, const QString &description, QWidget *parent)
{
    QWidget *view = contentUnavailableView(symbol, title, description, parent);
    view->setFixedHeight(180);
    return view;
}

bool isLetterOrNumber(char32_t codePoint)
{
    return QChar::isLetter(codePoint) || QChar::isNumber(codePoint);
}

} // namespace

// Decides which service a query goes to. "com.example.app" passes; "example" has no dot,
// "com..app" has an empty piece, and "my app.one" holds a space, so these three are searched as
// text. A web address with "://" fails on the colon. The caller trims first, as a space at either
// end would fail too.
bool looksLikeBundleID(const QString &trimmedQuery)
{
    const QStringList pieces = trimmedQuery.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (pieces.size() < 2) {
        return false;
    }
    for (const QString &piece : pieces) {
        if (piece.isEmpty()) {
            return false;
        }
    }
    // Whole code points are tested, since a letter outside the basic plane is two QChars, neither
    // of which is a letter by itself.
    for (const char32_t codePoint : trimmedQuery.toUcs4()) {
        if (codePoint != U'.' && codePoint != U'-' && !isLetterOrNumber(codePoint)) {
            return false;
        }
    }
    return true;
}

AddAppView::AddAppView(AppModel *model, QWidget *parent) : QDialog(parent), m_model(model)
{
    setWindowTitle(QStringLiteral("Add App"));
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedWidth(730);
    setSizeGripEnabled(false);
    // It grows when results arrive: placed again for each height.
    keepSheetInsideWindow(this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Ties the dialog to its layout's size hint, so it grows and shrinks as the results area and
    // the wait notice are shown and hidden.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    auto *header = new QWidget(this);
    header->setFixedSize(730, 80);
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(18, 0, 18, 0);
    headerLayout->setSpacing(18);
    headerLayout->addWidget(new SymbolLabel(QStringLiteral("magnifyingglass"), 19, NamedColor::primary, header));
    m_query = new QLineEdit(header);
    m_query->setPlaceholderText(QStringLiteral("Search by app name, developer, URL, or bundle ID"));
    m_query->setFrame(false);
    m_query->setFont(Theme::font(13, QFont::Medium));
    m_query->setAccessibleName(QStringLiteral("Search"));
    m_query->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    headerLayout->addWidget(m_query, 1);
    m_spinner = new CompactActivityIndicator(header);
    m_spinner->hide();
    headerLayout->addWidget(m_spinner);
    m_addTemporary = new QPushButton(QStringLiteral("Add Temporary App"), header);
    m_addTemporary->setFont(Theme::font(11));
    // Push buttons in a dialog are auto-default unless told otherwise, and Return in the search
    // field would then add a temporary app.
    m_addTemporary->setAutoDefault(false);
    headerLayout->addWidget(m_addTemporary);
    m_platformButton = new QToolButton(header);
    m_platformButton->setAutoRaise(true);
    m_platformButton->setPopupMode(QToolButton::InstantPopup);
    m_platformButton->setIconSize(QSize(18, 18));
    auto *platformMenu = new QMenu(m_platformButton);
    for (const ApplePlatform platform : EnumCases<ApplePlatform>::values) {
        connect(platformMenu->addAction(literalButtonText(title(platform))), &QAction::triggered, this,
                [this, platform] { setPlatform(platform); });
    }
    m_platformButton->setMenu(platformMenu);
    headerLayout->addWidget(m_platformButton);
    m_storefrontPicker = new StorefrontPicker(Storefront::unitedStates(), header);
    headerLayout->addWidget(m_storefrontPicker);
    layout->addWidget(header);

    m_resultsArea = new QWidget(this);
    auto *resultsLayout = new QVBoxLayout(m_resultsArea);
    resultsLayout->setContentsMargins(0, 0, 0, 0);
    resultsLayout->setSpacing(0);
    auto *divider = new QFrame(m_resultsArea);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setFixedHeight(1);
    resultsLayout->addWidget(divider);
    m_scroll = new QScrollArea(m_resultsArea);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setFixedWidth(730);
    // Its rows are the stops; the area is none of its own.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    resultsLayout->addWidget(m_scroll);
    layout->addWidget(m_resultsArea);
    m_addWait = new WriteWaitNotice(this);
    m_addWait->setObjectName(QStringLiteral("addWaitNotice"));
    m_addWait->setContentsMargins(18, 10, 18, 12);
    m_addWait->setFixedWidth(730);
    layout->addWidget(m_addWait);
    connect(model, &AppModel::isWaitingForAnotherProgramChanged, this, &AddAppView::updateAddWait);

    // Starting a running timer again restarts it, so a search begins only once the key has stayed
    // unchanged for the whole interval.
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(debounce);
    connect(&m_debounce, &QTimer::timeout, this, &AddAppView::startSearch);
    // Said after one time-out, not three: the search still tries meanwhile.
    connect(model, &AppModel::appStoreAttemptTimedOut, this, [this](const QString &message) {
        if (m_isSearching && !looksLikeBundleID(trimmedWhiteSpaceAndLineBreaks(m_query->text()))) {
            // m_isSearching stays true, so the spinner goes on, and results that still arrive
            // clear this message in runSearch. Bundle IDs are left out because their lookup does
            // not go to the store.
            m_searchError = message;
            rebuildResults();
        }
    });
    connect(m_query, &QLineEdit::textChanged, this, &AddAppView::keyChanged);
    connect(m_storefrontPicker, &StorefrontPicker::selectionChanged, this, &AddAppView::keyChanged);
    connect(m_addTemporary, &QPushButton::clicked, this, [this] { addTemporaryApp(); });

    // Has to come after the widgets are built: it goes through keyChanged, which reads the field
    // and the picker and can rebuild the results.
    setPlatform(ApplePlatform::iPhone);
    m_query->setFocus();
}

AddAppView::~AddAppView()
{
    // Asks a search still under way to stop. If its coroutine resumes later, it finds its QPointer
    // null and touches no member.
    m_cancellation.cancel();
}

void AddAppView::keyPressEvent(QKeyEvent *event)
{
    // Return has no action of its own here (no button is the sheet's default).
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void AddAppView::setPlatform(ApplePlatform platform)
{
    m_platform = platform;
    m_platformButton->setIcon(symbolIcon(platformSymbolName(platform)));
    m_platformButton->setToolTip(title(platform));
    m_platformButton->setAccessibleName(title(platform));
    keyChanged();
}

AddAppSearchKey AddAppView::currentKey() const
{
    return AddAppSearchKey{m_query->text(), m_platform, m_storefrontPicker->selection()};
}

// With nothing found before, the area stays hidden while a search runs. Earlier results or an
// error message keep it open meanwhile, so the sheet does not collapse and grow again.
bool AddAppView::showsResultsArea() const
{
    return m_appStoreConnectResult || !m_results.isEmpty() || m_searchError ||
           (!m_query->text().isEmpty() && !m_isSearching);
}

void AddAppView::keyChanged()
{
    const AddAppSearchKey key = currentKey();
    // Choosing the platform that is already set ends here and leaves a running search alone.
    if (m_lastKey == key) {
        return;
    }
    m_lastKey = key;
    // A new key cancels the search that runs and starts over.
    m_debounce.stop();
    m_cancellation.cancel();
    // The next search needs a fresh token: with the cancelled one its answer would be thrown away
    // on arrival.
    m_cancellation = Cancellation();
    m_isSearching = false;
    const QString trimmed = trimmedWhiteSpaceAndLineBreaks(key.query);
    // Only an emptied query clears what is shown. For other text the earlier results stay in view
    // during the pause.
    if (trimmed.isEmpty()) {
        m_results.clear();
        m_appStoreConnectResult.reset();
        m_searchError.reset();
    } else {
        m_debounce.start();
    }
    rebuildResults();
}

// Skips the rest of the pause. The timer is stopped first, so that it cannot fire and start the
// same search a second time. With no pause running this does nothing, and so never repeats a
// search.
void AddAppView::endPauseNow()
{
    if (m_debounce.isActive()) {
        m_debounce.stop();
        startSearch();
    }
}

void AddAppView::startSearch()
{
    const AddAppSearchKey key = currentKey();
    const QString trimmed = trimmedWhiteSpaceAndLineBreaks(key.query);
    if (trimmed.isEmpty()) {
        return;
    }
    // Set before the rebuild, which reads it to show the spinner.
    m_isSearching = true;
    m_searchError.reset();
    rebuildResults();
    // Nothing awaits the returned task, so runSearch has to catch its own errors and put them on
    // the sheet.
    runSearch(key, trimmed, m_cancellation);
}

// The parameters are taken by value because the coroutine outlives startSearch: references to the
// locals there would dangle after the first wait. The key is the question as it was asked, and
// comparing it with currentKey() after a wait tells whether the answer still matters.
QCoro::Task<void> AddAppView::runSearch(AddAppSearchKey key, QString trimmed, Cancellation cancellation)
{
    // The sheet can be closed and deleted during a wait, so after each co_await this pointer is
    // checked before any member is used.
    QPointer<AddAppView> self(this);
    AppModel *model = m_model;
    try {
        if (looksLikeBundleID(trimmed)) {
            // The rows of the last text search go at once, so that a lookup that is slow or fails
            // does not leave them under a bundle ID.
            m_results.clear();
            rebuildResults();
            const AppStoreConnectOwnedApp app = co_await model->findAppStoreConnectAppAsync(trimmed, cancellation);
            // Only the answer to the current question is shown.
            if (!self || self->currentKey() != key || cancellation.isCancelled()) {
                co_return;
            }
            m_appStoreConnectResult = app;
            m_isSearching = false;
        } else {
            // Only the App Store Connect row is dropped here. It would hide the list, as
            // rebuildResults prefers it, while older store results may stay until new ones replace
            // them.
            m_appStoreConnectResult.reset();
            rebuildResults();
            QList<AppleApp> apps = co_await model->appleClient().search(trimmed, key.storefront.code, key.platform, 25,
                                                                        false, cancellation);
            // The order matters: currentKey() reads widgets, so the sheet must be known to exist
            // first. The cancellation check covers a key changed and changed back, where comparing
            // keys alone would let the old answer through.
            if (!self || self->currentKey() != key || cancellation.isCancelled()) {
                co_return;
            }
            m_results = std::move(apps);
            m_searchError.reset();
            m_isSearching = false;
        }
        rebuildResults();
    } catch (const CancelledError &) {
        // A cancelled search shows no error. If the key has moved on, the searching flag belongs
        // to the newer search and is left alone.
        if (self && self->currentKey() == key) {
            m_isSearching = false;
            rebuildResults();
        }
    } catch (const std::exception &error) {
        if (self) {
            self->applyFailure(key, errorDescription(error));
        }
    } catch (...) {
        if (self) {
            self->applyFailure(key, QStringLiteral("The search failed."));
        }
    }
}

// A failure that answers an older key is dropped, like a late result. Callers check that the sheet
// still exists before they call this.
void AddAppView::applyFailure(const AddAppSearchKey &key, const QString &message)
{
    if (currentKey() != key) {
        return;
    }
    m_results.clear();
    m_appStoreConnectResult.reset();
    m_isSearching = false;
    m_searchError = message;
    rebuildResults();
}

// Builds the results from scratch out of the shared state, so it has to be called after a change
// to that state. An error wins over the App Store Connect row, which wins over the store list;
// with none of them the content is the "No Results" view.
void AddAppView::rebuildResults()
{
    m_spinner->setVisible(m_isSearching);
    m_resultsArea->setVisible(showsResultsArea());

    auto *content = new QWidget();
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (m_searchError) {
        layout->addWidget(unavailableView(QStringLiteral("wifi.exclamationmark"), QStringLiteral("Search unavailable"),
                                          *m_searchError, content));
    } else if (m_appStoreConnectResult) {
        const AppStoreConnectOwnedApp app = *m_appStoreConnectResult;
        layout->addWidget(appStoreConnectRow(
            app, [this, app](QAbstractButton *pressed) { addAppStoreConnectResult(app, pressed); }, content));
    } else if (!m_results.isEmpty()) {
        for (const AppleApp &app : std::as_const(m_results)) {
            layout->addWidget(
                new SearchResultRow(app, [this, app](QAbstractButton *pressed) { addResult(app, pressed); }, content));
        }
    } else {
        QWidget *none = unavailableView(QStringLiteral("magnifyingglass"),
                                        QStringLiteral("No Results for “%1”").arg(m_query->text()),
                                        QStringLiteral("Check the spelling or try a new search."), content);
        // A long search is cut inside its quotes, never the words before.
        if (auto *title = none->findChild<ThemedLabel *>(QStringLiteral("unavailableTitle"))) {
            title->setTitleAboutName(QStringLiteral("No Results for "), m_query->text());
        }
        layout->addWidget(none);
    }
    layout->addStretch();
    // The scroll area deletes its former content here, and with it the old rows, their buttons and
    // a spinner placed in one of them. No plain pointer to a row's widget may be kept across a
    // rebuild.
    m_scroll->setWidget(content);
    const int contentHeight = content->sizeHint().height();
    // The area fits its content up to 330, which is five rows of 66. Three results give 198, and
    // 25 would need 1650 and scroll.
    m_scroll->setFixedHeight(std::min(330, contentHeight));
    // The new rows come with enabled buttons, so a rebuild during an add has to lock them again.
    if (m_adding) {
        lockAdds();
    }
    emit searchStateChanged();
}

// Without an app the sheet stays open with its buttons usable again, so the user can try once
// more.
void AddAppView::closeAfterAdd(const std::optional<TrackedApp> &app)
{
    endAdd();
    if (app) {
        accept();
    }
}

QList<QAbstractButton *> AddAppView::addButtons() const
{
    // "Add Temporary App" is in the header, outside the results area that is searched below, and
    // is therefore listed by hand.
    QList<QAbstractButton *> buttons{m_addTemporary};
    for (QToolButton *button : m_resultsArea->findChildren<QToolButton *>()) {
        if (button->accessibleName().startsWith(QStringLiteral("Add "))) {
            buttons.append(button);
        }
    }
    return buttons;
}

void AddAppView::lockAdds()
{
    for (QAbstractButton *button : addButtons()) {
        button->setEnabled(false);
    }
}

void AddAppView::beginAdd(QAbstractButton *pressed)
{
    // One add at a time; the pressed "+" turns into a spinner, "Add
    // Temporary App" gets the one beside it.
    m_adding = true;
    lockAdds();
    // A row's button is swapped for a spinner in its own layout. A null pointer, which is what a
    // button deleted by a rebuild leaves behind, takes the other branch and shows the header's
    // spinner.
    if (pressed && pressed != m_addTemporary && pressed->parentWidget() && pressed->parentWidget()->layout()) {
        m_addSpinner = new CompactActivityIndicator(pressed->parentWidget());
        m_addSpinner->setObjectName(QStringLiteral("addSpinner"));
        // The layout hands back the pressed button's item, ours to delete.
        delete pressed->parentWidget()->layout()->replaceWidget(pressed, m_addSpinner);
        // The button is hidden and not deleted, as this can run inside its own clicked signal. It
        // goes with its row at the next rebuild.
        pressed->hide();
        m_addSpinner->show();
    } else {
        m_spinner->show();
    }
    updateAddWait();
}

void AddAppView::endAdd()
{
    if (!m_adding) {
        return;
    }
    // Cleared before the rebuild, which would otherwise lock the new buttons at once.
    m_adding = false;
    // The rows as they were: the search's spinner only while it searches.
    rebuildResults();
    // The rebuild replaces the rows but not the header, so this button has to be enabled by
    // itself.
    m_addTemporary->setEnabled(true);
    updateAddWait();
}

// Runs when an add begins or ends and when the model's waiting state changes, so the notice is
// right whichever comes first.
void AddAppView::updateAddWait()
{
    if (m_adding && m_model->isWaitingForAnotherProgram()) {
        m_addWait->showWaitingNow(WriteWaitNotice::message);
    } else {
        m_addWait->hide();
    }
}

void AddAppView::addTemporaryApp()
{
    // The app added is shown: the page it takes the place of may hold typed text.
    QPointer<AddAppView> self(this);
    leavePageAsking(this, *m_model, QStringLiteral("add this app"), [self] {
        // By the time the answer comes the sheet may be gone or another add may have begun; in
        // either case nothing is added.
        if (self && !self->m_adding) {
            self->beginAdd(self->m_addTemporary);
            self->m_model->addTemporaryApp(self->m_platform, self->m_storefrontPicker->selection(),
                                           Completion<std::optional<TrackedApp>>(self.data(), [self](std::optional<TrackedApp> app) {
                                               self->closeAfterAdd(app);
                                           }));
        }
    });
}

void AddAppView::addResult(const AppleApp &app, QAbstractButton *pressed)
{
    QPointer<AddAppView> self(this);
    // The app and a guarded pointer to the button are copied into the callback, because a rebuild
    // before it runs would delete the row that holds the originals. Platform and storefront are
    // read when the callback runs, not at the click.
    leavePageAsking(this, *m_model, QStringLiteral("add this app"), [self, app, pressed = QPointer(pressed)] {
        if (self && !self->m_adding) {
            self->beginAdd(pressed);
            self->m_model->addApp(app, self->m_platform, self->m_storefrontPicker->selection(),
                                  Completion<std::optional<TrackedApp>>(self.data(), [self](std::optional<TrackedApp> added) {
                                      self->closeAfterAdd(added);
                                  }));
        }
    });
}

void AddAppView::addAppStoreConnectResult(const AppStoreConnectOwnedApp &app, QAbstractButton *pressed)
{
    QPointer<AddAppView> self(this);
    leavePageAsking(this, *m_model, QStringLiteral("add this app"), [self, app, pressed = QPointer(pressed)] {
        // If two clicks both get past the question, the second finds m_adding set and does
        // nothing, so the app is not added twice.
        if (self && !self->m_adding) {
            self->beginAdd(pressed);
            self->m_model->addAppFromAppStoreConnect(
                app, self->m_platform, self->m_storefrontPicker->selection(),
                Completion<std::optional<TrackedApp>>(self.data(), [self](std::optional<TrackedApp> added) {
                    self->closeAfterAdd(added);
                }));
        }
    });
}

} // namespace obrel
