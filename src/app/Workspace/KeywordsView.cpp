/*
 * Shows one app's keywords in a wide table and turns clicks and keys on a row into requests. The
 * table emits signals that carry a row number. The widget around it looks up the keyword at that
 * row at once, then passes it to the app model, to a question or to its own signals. A row number
 * goes stale when the model resets, so anything that must outlast one call holds the keyword's id
 * or a copy instead. The loading capsule follows the app model's change signals and is worked out
 * afresh each time.
 */
#include "KeywordsView.h"

#include "AppModel/UserChanges.h"

#include "CellPainting.h"
#include "KeywordRowDelegate.h"
#include "KeywordTableHeader.h"
#include "KeywordTableModel.h"

#include "AppModel/AppModel.h"
#include "Storage/DatabaseStore.h"
#include "Widgets/FocusRing.h"
#include "Widgets/LoadingCapsule.h"
#include "Widgets/ModalSeam.h"
#include "Widgets/RemoteImageLoader.h"
#include "Widgets/SymbolIcons.h"
#include "Widgets/ThemedLabel.h"

#include <QEasingCurve>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace obrel {

namespace {

// How far one press of an arrow scrolls the table sideways.
constexpr int sidewaysStep = 120;

} // namespace

// The order of the setup matters. The model is set before the sections are sized, because a header
// ignores the size of a section it does not have yet. It is also set before the connections to
// selectionModel(), since setModel() installs a new selection model.
KeywordTableView::KeywordTableView(KeywordTableModel *model, QWidget *parent)
    : QTableView(parent), m_model(model), m_header(new KeywordTableHeader(this)), m_delegate(new KeywordRowDelegate(this))
{
    setObjectName(QStringLiteral("keywordTable"));
    setHorizontalHeader(m_header);
    setModel(model);
    ringsItsCurrentRow(this);
    setItemDelegate(m_delegate);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(44);
    verticalHeader()->setMinimumSectionSize(1);
    // Every column at its width: the table is wider than most windows and
    // scrolls sideways, header and rows together.
    for (int column = 0; column < keywordColumnCount; ++column) {
        m_header->resizeSection(column, keywordSectionWidth(column));
    }
    m_header->setSectionResizeMode(QHeaderView::Fixed);
    setShowGrid(false);
    // Rows are never selected; the current index alone marks the row that keys act on. That is why
    // the code below moves it with NoUpdate.
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Keywords"));
    // Tab leaves the table rather than moving between its cells.
    setTabKeyNavigation(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    viewport()->setAutoFillBackground(false);
    // Set again on a change of appearance: a styled view and its scroll bars
    // keep the palette they were polished with.
    const auto style = [this] { setStyleSheet(QStringLiteral("QTableView { background: transparent; }")); };
    style();
    connect(&Theme::shared(), &Theme::changed, this, style);

    // 33 ms between ticks gives about 30 redraws a second.
    m_animation.setInterval(33);
    connect(&m_animation, &QTimer::timeout, this, &KeywordTableView::tick);
    // The clock restarts only when the timer was idle. Data changes that come while rows animate
    // leave it alone, otherwise each of them would throw the pulse and the spinner back to their
    // start.
    const auto follow = [this] {
        if (m_model->hasAnimatedRows() && !m_animation.isActive()) {
            m_clock.start();
            m_animation.start();
        } else if (!m_model->hasAnimatedRows()) {
            m_animation.stop();
        }
    };
    connect(m_model, &QAbstractItemModel::dataChanged, this, follow);
    connect(m_model, &QAbstractItemModel::modelReset, this, follow);
    // Called once by hand, because the model may already hold animated rows before either signal
    // comes.
    follow();
    // A new query or a refreshed keyword resets the rows: the current row
    // stays on its keyword wherever that keyword now is.
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex &current) {
        // An invalid index leaves the remembered id alone. The selection model's own reset emits
        // no signal, so the id also survives a model reset and can be looked up afterwards.
        if (current.isValid() && current.row() < m_model->rowCount()) {
            m_currentKeyword = m_model->keywordAt(current.row()).id;
        }
        viewport()->update();
    });
    // Connected after setModel(), so the view's own reset, which clears the current index, has
    // already run when this puts the index back. A keyword that the new rows leave out gives -1
    // and no current row. Its id is kept, so a later reset that brings it back finds it again,
    // unless another row became current in between.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        const int row = m_currentKeyword.isNull() ? -1 : m_model->rowOf(m_currentKeyword);
        if (row >= 0) {
            selectionModel()->setCurrentIndex(m_model->index(row, 0), QItemSelectionModel::NoUpdate);
        }
    });
    // Icons arriving from the network redraw what is on screen.
    connect(&RemoteImageLoader::shared(), &RemoteImageLoader::finished, viewport(),
            [this](const QUrl &, bool succeeded) {
                // The image is not traced to a row, so the whole viewport is redrawn.
                if (succeeded) {
                    viewport()->update();
                }
            });
    connect(&Theme::shared(), &Theme::changed, viewport(), [this] { viewport()->update(); });
}

// Works out the pulse and the spinner from the time elapsed, not from a count of ticks, so late or
// dropped ticks do not slow the animation. The delegate gets one opacity and one angle, which
// keeps all rows in step.
void KeywordTableView::tick()
{
    if (!m_model->hasAnimatedRows()) {
        m_animation.stop();
        return;
    }
    const double seconds = m_clock.elapsed() / 1000.0;
    // 0.7 s each way, ease-in-out, repeating and reversing.
    const double cycle = std::fmod(seconds, 1.4);
    // A triangle wave from 0 up to 1 and back. At 0.35 s it is 0.5, at 0.7 s it is 1 and at 1.05 s
    // it is 0.5 again. Halfway, the easing also gives 0.5, so the opacity is 0.2 + 0.28 * 0.5 =
    // 0.34.
    const double forward = cycle < 0.7 ? cycle / 0.7 : (1.4 - cycle) / 0.7;
    const double eased = QEasingCurve(QEasingCurve::InOutQuad).valueForProgress(forward);
    m_delegate->setPulseOpacity(0.2 + (0.48 - 0.2) * eased);
    // One turn takes 0.8 s: after 1 s the quotient is 1.25, its fraction 0.25, and the angle 90
    // degrees.
    m_delegate->setSpinnerRotation(std::fmod(seconds / 0.8, 1.0) * 360.0);
    // Only the cells that animate are redrawn.
    const QRect visible = viewport()->rect();
    // rowAt() gives -1 where no row lies. With three rows of 44 in a viewport 400 high, the bottom
    // edge is below the last row, so the loop runs to row 2 instead. An empty model gives an end
    // of -1 and the loop does not run.
    const int first = rowAt(visible.top());
    const int last = rowAt(visible.bottom());
    for (int row = std::max(first, 0); row <= (last < 0 ? m_model->rowCount() - 1 : last); ++row) {
        if (m_model->isBusyAt(row)) {
            viewport()->update(QRect(0, rowViewportPosition(row), visible.width(), rowHeight(row)));
        }
    }
}

// The cells are painted first, by the base class, so the ring and the placeholder bars lie on top
// of them.
void KeywordTableView::paintEvent(QPaintEvent *event)
{
    QTableView::paintEvent(event);
    const QModelIndex current = currentIndex();
    // The painter inside this block ends with it, before the placeholder bars open another: a
    // widget takes one active painter at a time.
    if (current.isValid() && showsKeyboardFocus(this)) {
        // The whole row is one target: its ring spans every column, closed
        // where the view cuts the row off.
        QPainter painter(viewport());
        // The full row in viewport coordinates. Scrolled 240 to the right with columns 1500 wide,
        // it runs from -240 to 1260; a viewport 800 wide cuts that to 0 to 800, and the ring is
        // drawn from 2 to 798. A row scrolled out of sight leaves an empty rectangle and no ring.
        const QRect row(-horizontalOffset(), rowViewportPosition(current.row()), m_header->length(), rowHeight(current.row()));
        const QRect shown = row.intersected(viewport()->rect());
        if (!shown.isEmpty()) {
            // On the row's own edge: the difficulty tiers fill its height.
            paintFocusRing(painter, QRectF(shown).adjusted(2, 0, -2, 0), 7);
        }
    }
    if (!m_model->hasNoKeywords()) {
        return;
    }
    // Placeholder bars while the model holds no keyword: 18 rounded bars.
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The bars start 8 inside the first column and end 8 before the last one's edge, and they move
    // with the columns when the table scrolls sideways.
    const int left = -horizontalOffset() + 8;
    const int width = m_header->length() - 16;
    // The tops lie 48 apart: 8, 56, 104 and so on to 824 for the last. Bars 0, 3, 6 and so on are
    // a little stronger. Those below the viewport are clipped.
    for (int n = 0; n < 18; ++n) {
        painter.setBrush(Theme::color(NamedColor::primary, n % 3 == 0 ? 0.09 : 0.075));
        painter.drawRoundedRect(QRectF(left, 8 + n * 48, width, 24), 7, 7);
    }
}

// The cell under the pointer at release decides what is asked for. The cells have no button
// widgets: the delegate's rectangles say where a button is painted, so hit test and painting must
// share them.
void KeywordTableView::mouseReleaseEvent(QMouseEvent *event)
{
    QTableView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    if (!index.isValid()) {
        return;
    }
    const int row = index.row();
    // The cast relies on the enum's values being the column numbers, as the casts back to int
    // elsewhere do.
    const auto column = KeywordColumn(index.column());
    const QRect cell = visualRect(index);
    const bool measured = m_model->keywordAt(row).latestSnapshot.has_value();
    const bool placeholder = keywordColumnInfo(column).hasLoadingPlaceholder && m_model->isAwaitingAt(row);
    switch (column) {
    case KeywordColumn::notes:
        emit notesRequested(row);
        break;
    case KeywordColumn::competitor:
    case KeywordColumn::topApps:
        // Disabled without a snapshot: the click falls through to the row.
        if (measured && !placeholder) {
            emit detailRequested(row);
        }
        break;
    case KeywordColumn::actions:
        // A busy row asks for no second refresh, while its menu stays within reach.
        if (KeywordRowDelegate::refreshRect(cell).contains(pos) && !m_model->isBusyAt(row)) {
            emit refreshRequested(row);
        } else if (KeywordRowDelegate::menuRect(cell).contains(pos)) {
            showRowMenu(row, viewport()->mapToGlobal(KeywordRowDelegate::menuRect(cell).bottomLeft()));
        }
        break;
    default:
        break;
    }
}

// A double click on any column opens the detail. The base class is then left out, so doubleClicked
// is not emitted for it.
void KeywordTableView::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && index.isValid()) {
        emit detailRequested(index.row());
        return;
    }
    QTableView::mouseDoubleClickEvent(event);
}

void KeywordTableView::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex current = currentIndex();
    // Keys on the numeric pad carry KeypadModifier, its Enter among them, so that modifier alone
    // still counts as a plain press.
    const bool plain = event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (current.isValid() && plain) {
            emit detailRequested(current.row());
        }
        // Accepted even when nothing was asked for, so the key does not travel on to a parent
        // widget and trigger something there.
        event->accept();
        return;
    case Qt::Key_Delete:
        if (current.isValid() && plain) {
            emit deleteConfirmationRequested(current.row());
        }
        event->accept();
        return;
    case Qt::Key_Backspace:
        // Kept from the window: it is a correction of typing, never a deletion.
        event->accept();
        return;
    case Qt::Key_Left:
    case Qt::Key_Right:
        // The row is the target, not a cell: the arrows scroll the columns
        // sideways, as the scroll bar does.
        if (plain) {
            QScrollBar *sideways = horizontalScrollBar();
            // The scroll bar keeps the value in its range: Left at 50 asks for -70 and lands on 0.
            // With a modifier held, the arrows go to the base class instead.
            sideways->setValue(sideways->value() + (event->key() == Qt::Key_Right ? 1 : -1) * sidewaysStep);
            event->accept();
            return;
        }
        break;
    case Qt::Key_Menu:
        if (current.isValid()) {
            const QRect cell = visualRect(m_model->index(current.row(), int(KeywordColumn::actions)));
            // The menu opens under the actions cell, or under the current cell when the columns
            // are scrolled so that the actions are out of sight.
            const QRect shown = cell.intersects(viewport()->rect()) ? cell : visualRect(current);
            showRowMenu(current.row(), viewport()->mapToGlobal(shown.bottomLeft()));
        }
        event->accept();
        return;
    default:
        break;
    }
    QTableView::keyPressEvent(event);
}

void KeywordTableView::focusInEvent(QFocusEvent *event)
{
    // The base class goes first, because it may give a table without a current row its first one,
    // which the check below then sees.
    QTableView::focusInEvent(event);
    // Come to by the keyboard, the table rings a row in sight: a current row
    // scrolled away gives way to the first row shown whole.
    const QModelIndex current = currentIndex();
    const Qt::FocusReason reason = event->reason();
    // Focus that comes by a click is left out, since the click picks its own row.
    if (current.isValid()
        && (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason)) {
        const int top = rowViewportPosition(current.row());
        // Out of sight even in part counts: in a viewport 400 high, a row of 44 that starts at 370
        // ends at 414.
        if (top < 0 || top + rowHeight(current.row()) > viewport()->height()) {
            int first = rowAt(0);
            // The row at the top edge may be cut off. If it starts at -20, the next one starts at
            // 24 and is taken. The last row is kept as it is, having none after it.
            if (first >= 0 && rowViewportPosition(first) < 0 && first + 1 < m_model->rowCount()) {
                ++first;
            }
            if (first >= 0) {
                selectionModel()->setCurrentIndex(m_model->index(first, current.column()), QItemSelectionModel::NoUpdate);
            }
        }
    }
    viewport()->update();
}

// The base class may scroll sideways to show the index's cell, so the position is saved and put
// back. Qt calls this itself when the current row changes: without it, a reset that puts the
// current index on column 0 could pull the columns back to the left.
void KeywordTableView::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    const int sideways = horizontalScrollBar()->value();
    QTableView::scrollTo(index, hint);
    horizontalScrollBar()->setValue(sideways);
}

void KeywordTableView::focusOutEvent(QFocusEvent *event)
{
    QTableView::focusOutEvent(event);
    viewport()->update();
}

// The row must exist when this is called. popup() returns at once and the actions run later, so
// they look the keyword up again by its id; one that has gone meanwhile gives -1 and nothing is
// emitted. The menu deletes itself when it closes.
void KeywordTableView::showRowMenu(int row, const QPoint &globalPos)
{
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QUuid id = m_model->keywordAt(row).id;
    // The row may move while the menu is open: act on the keyword, not the row.
    const auto act = [this, id](void (KeywordTableView::*signal)(int)) {
        const int current = m_model->rowOf(id);
        if (current >= 0) {
            emit(this->*signal)(current);
        }
    };
    menu->addAction(symbolIcon(QStringLiteral("eye")), QStringLiteral("View"), this,
                    [act] { act(&KeywordTableView::detailRequested); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Edit Notes"), this, [act] { act(&KeywordTableView::notesRequested); });
    // This deletes without a further question, whereas the Delete key goes through
    // deleteConfirmationRequested and asks first.
    QAction *remove = menu->addAction(QStringLiteral("Delete"), this, [act] { act(&KeywordTableView::deleteRequested); });
    remove->setObjectName(QStringLiteral("deleteKeywordAction"));
    menu->popup(globalPos);
}

KeywordsView::KeywordsView(AppModel *model, const TrackedApp &app, QWidget *parent)
    : QWidget(parent), m_model(model), m_app(app), m_tableModel(new KeywordTableModel(model, this))
{
    setObjectName(QStringLiteral("keywordsView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_table = new KeywordTableView(m_tableModel, this);
    layout->addWidget(m_table, 1);

    // For other apps the banner and its button stay null. applyBannerTheme() uses both unchecked,
    // so it is called and connected only in here, after they are made.
    if (app.kind == TrackedAppKind::temporary) {
        m_banner = new QFrame(this);
        m_banner->setObjectName(QStringLiteral("temporaryAppBanner"));
        m_banner->setFixedHeight(34);
        auto *row = new QHBoxLayout(m_banner);
        row->setContentsMargins(14, 0, 14, 0);
        row->setSpacing(9);
        row->addWidget(new SymbolLabel(QStringLiteral("xmark"), 9, NamedColor::secondary, m_banner));
        row->addWidget(new ThemedLabel(QStringLiteral("Temporary app \u2014 market estimates update, but app position is unavailable"),
                                       Theme::font(10), NamedColor::primary, m_banner));
        m_learnMore = new QPushButton(QStringLiteral("Learn more"), m_banner);
        m_learnMore->setFlat(true);
        m_learnMore->setFont(Theme::font(10));
        m_learnMore->setCursor(Qt::PointingHandCursor);
        row->addWidget(m_learnMore);
        // The stretch on both sides keeps the banner centred instead of filling the width.
        auto *holder = new QHBoxLayout;
        holder->setContentsMargins(0, 0, 0, 6);
        holder->addStretch();
        holder->addWidget(m_banner);
        holder->addStretch();
        layout->addLayout(holder);
        applyBannerTheme();
        connect(&Theme::shared(), &Theme::changed, this, &KeywordsView::applyBannerTheme);
    }

    // Belongs to no layout: it floats over the table, and placeLoadingCapsule() positions it.
    m_capsule = new LoadingCapsule(this);
    m_capsule->setObjectName(QStringLiteral("loadingCapsule"));
    m_capsule->hide();

    connect(model, &AppModel::isLoadingSelectionChanged, this, &KeywordsView::updateLoadingCapsule);
    connect(model, &AppModel::refreshStatesChanged, this, &KeywordsView::updateLoadingCapsule);
    connect(model, &AppModel::isAppStoreNotAnsweringChanged, this, &KeywordsView::updateLoadingCapsule);
    connect(model, &AppModel::isWaitingForAnotherProgramChanged, this, &KeywordsView::updateLoadingCapsule);
    connect(model, &AppModel::keywordsChanged, this, &KeywordsView::updateLoadingCapsule);
    // The model may already be loading or refreshing, with no signal to come that says so.
    updateLoadingCapsule();

    // The rows are the model's own: what a sheet is opened with is a copy,
    // whatever the model does to its list meanwhile.
    connect(m_table, &KeywordTableView::detailRequested, this,
            [this](int row) { openDetail(TrackedKeyword(m_tableModel->keywordAt(row))); });
    connect(m_table, &KeywordTableView::notesRequested, this,
            [this](int row) { openNotes(TrackedKeyword(m_tableModel->keywordAt(row))); });
    connect(m_table, &KeywordTableView::refreshRequested, this,
            [this](int row) { m_model->refreshKeyword(m_tableModel->keywordAt(row), true); });
    connect(m_table, &KeywordTableView::deleteRequested, this,
            [this](int row) { m_model->deleteKeywords({m_tableModel->keywordAt(row).id}); });
    connect(m_table, &KeywordTableView::deleteConfirmationRequested, this,
            [this](int row) { confirmDelete(TrackedKeyword(m_tableModel->keywordAt(row))); });
}

void KeywordsView::applyBannerTheme()
{
    // The object name in the selector keeps the border and background off the labels inside. A
    // radius of 17 is half the height of 34, which makes the ends round. HexArgb keeps the alpha,
    // which the separator at 0.45 needs.
    m_banner->setStyleSheet(QStringLiteral("#temporaryAppBanner { background: %1; border: 1px solid %2; border-radius: 17px; }")
                                .arg(Theme::color(NamedColor::controlBackground).name(QColor::HexArgb),
                                     Theme::color(NamedColor::separator, 0.45).name(QColor::HexArgb)));
    m_learnMore->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 0; }")
                                   .arg(Theme::textColor(NamedColor::blue, Theme::color(NamedColor::controlBackground))
                                            .name()));
}

void KeywordsView::setQuery(const QString &search, const KeywordFilters &filters, KeywordSortOption sort)
{
    m_tableModel->setQuery(search, filters, sort);
}

QString KeywordsView::loadingMessage() const
{
    // The capsule keeps a text while hidden too, so its text alone does not tell whether anything
    // is going on.
    return isLoadingCapsuleShown() ? m_capsule->text() : QString();
}

bool KeywordsView::isLoadingCapsuleShown() const
{
    // isHidden() tells only whether the capsule itself was hidden. isVisible() would also be false
    // while the window around it is not on screen.
    return !m_capsule->isHidden();
}

// Chooses one text by rank: loading comes first, then a note that waits for the lock, then
// refreshes held up by it, then the plain refresh text with its count of failures. The state is
// read anew each time, so the signals may come in any order.
void KeywordsView::updateLoadingCapsule()
{
    const bool loading = m_model->isLoadingSelection();
    const bool refreshing = isRefreshingAny(m_model->refreshStates());
    const bool locked = m_model->isWaitingForAnotherProgram();
    // A note saved from a sheet since closed, still waiting for the lock:
    // said here, where its row is.
    std::optional<QString> waitingNote;
    if (locked) {
        for (const TrackedKeyword &keyword : m_model->keywords()) {
            // The key must be spelled as the notes sheet spells it for its draft, without braces,
            // or the waiting note is not found.
            const UserChange *change =
                m_model->userChanges().find(QStringLiteral("notes:") + keyword.id.toString(QUuid::WithoutBraces));
            if (change && change->waiting() && !change->shownBy) {
                waitingNote = change->name;
                break;
            }
        }
    }
    const bool shown = loading || refreshing || waitingNote;
    // The failures of the refreshes under way, of the keywords shown, also
    // while they are tried again; the alert says the first of them once.
    int failed = 0;
    for (const TrackedKeyword &keyword : m_model->keywords()) {
        // Each keyword adds 0 or 1, so failures of keywords outside the current list do not count.
        // Two of them give "Updating keywords… · 2 failed".
        failed += m_model->failedKeywordRefreshes().contains(keyword.id);
    }
    QString text = loading ? QStringLiteral("Loading keywords\u2026")
                   : m_model->isAppStoreNotAnswering()
                       ? QStringLiteral("The App Store is not answering. Still trying\u2026")
                       : QStringLiteral("Updating keywords\u2026");
    if (!loading && failed > 0) {
        text += QStringLiteral(" \u00B7 ") + QString::number(failed) + QStringLiteral(" failed");
    }
    if (!loading && waitingNote) {
        // The name opens a sentence here, so its first letter is raised: "the notes of" becomes
        // "The notes of".
        text = QStringLiteral("Another program is using the database. ") + waitingNote->left(1).toUpper() +
               waitingNote->mid(1) + QStringLiteral(" will be saved as soon as it lets go.");
    } else if (!loading && refreshing && locked) {
        // Fetched, and held up only by another program's lock on the file.
        text = QStringLiteral("Updating keywords: another program is using the database");
    }
    m_capsule->setText(text);
    m_capsule->setVisible(shown);
    if (shown) {
        placeLoadingCapsule();
        m_capsule->raise();
    }
}

void KeywordsView::placeLoadingCapsule()
{
    // Table and capsule share this widget as their parent, so the table's geometry is already in
    // the capsule's coordinates.
    m_capsule->centreOver(m_table->geometry());
}

void KeywordsView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeLoadingCapsule();
}

void KeywordsView::openDetail(const TrackedKeyword &keyword)
{
    std::optional<TrackedKeyword> loaded;
    // This runs inside a signal handler, and Qt does not support exceptions that leave one.
    try {
        loaded = m_model->database().loadKeyword(keyword.id);
    } catch (const std::exception &error) {
        m_model->present(error);
    }
    emit detailRequested(loaded.value_or(keyword));
}

void KeywordsView::openNotes(const TrackedKeyword &keyword)
{
    emit notesRequested(keyword);
}

void KeywordsView::confirmDelete(const TrackedKeyword &keyword)
{
    // The answer acts on the keyword named here, wherever its row has moved.
    const QUuid keywordID = keyword.id;
    const QString message = QStringLiteral("This permanently removes ") + ModalSeam::shownName(keyword.text) + QStringLiteral(" (")
                            + keyword.storefront.name
                            + QStringLiteral("), its notes, and its locally recorded history.");
    // The callback holds the id and a guarded pointer to the app model, but not this view. The
    // answer still counts after the view is gone, and does nothing once the model is.
    ModalSeam::confirm(window(), QStringLiteral("Delete Keyword?"), message, QStringLiteral("Delete"),
                       [model = QPointer<AppModel>(m_model), keywordID](bool confirmed) {
                           if (confirmed && model) {
                               model->deleteKeywords({keywordID});
                           }
                       });
}

} // namespace obrel
