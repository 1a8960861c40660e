/*
 * Shows the chosen storefront on a button and offers the others in a popover with a search field.
 * The popover is built on the first click and kept; each edit of the search text refills the list
 * model through filteredStorefronts(). An event filter lets the arrow keys and Return work the
 * list while the cursor stays in the field. A click or Return ends in chooseRow(), which updates
 * the button and the list's mark, closes the popover and then emits selectionChanged.
 */
#include "StorefrontPicker.h"

#include "Widgets/FocusRing.h"
#include "Widgets/PopoverFrame.h"
#include "Widgets/SymbolIcons.h"
#include "Widgets/Theme.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace obrel {

namespace {

// Paints one storefront per row. The chosen one gets the accent fill and a check mark, and this
// wins over the lighter fill shared by the row under the mouse and the keyboard's current row.
class StorefrontDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        return {option.rect.width(), 26};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const bool selected = index.data(StorefrontListModel::selectedRole).toBool();
        // The row Down and Up move to, which Return chooses.
        const auto *view = qobject_cast<const QAbstractItemView *>(option.widget);
        const bool current = view && view->currentIndex() == index;
        const bool hovered = (option.state & QStyle::State_MouseOver) || current;
        const QRectF row = QRectF(option.rect).adjusted(0, 1, 0, -1);
        QPainterPath background;
        background.addRoundedRect(row, 5, 5);
        if (selected) {
            painter->fillPath(background, Theme::color(NamedColor::accent));
        } else if (hovered) {
            painter->fillPath(background, Theme::color(NamedColor::quaternaryFill, 2.0));
        }
        const QColor foreground = selected ? Theme::textOn(Theme::color(NamedColor::accent))
                                           : Theme::textColor(NamedColor::primary);
        const QFont font = Theme::font(12);
        painter->setFont(font);
        painter->setPen(foreground);
        const QRectF content = row.adjusted(8, 0, -8, 0);
        const QString text = index.data(Qt::DisplayRole).toString();
        const QFontMetricsF metrics(font);
        qreal right = content.right();
        if (selected) {
            const QPixmap check = symbolPixmap(QStringLiteral("checkmark"), 12, foreground);
            painter->drawPixmap(QPointF(content.right() - 12, content.center().y() - 6), check);
            // The check mark takes 12 and a gap of 6 follows, so the name is elided before it. In
            // a row 240 wide the content runs from 8 to 232, the mark starts at 220 and the text
            // ends at 214.
            right -= 18;
        }
        painter->drawText(QRectF(content.left(), content.top(), right - content.left(), content.height()),
                          Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(text, Qt::ElideRight, right - content.left()));
        painter->restore();
    }
};

} // namespace

// Matches the search anywhere in the name or the code, ignoring case, and keeps the order of the
// full list. Searching for "de" would keep a store with the code DE and also one named Sweden.
// Spaces count as typed, since the text is not trimmed.
QList<Storefront> filteredStorefronts(const QString &search)
{
    if (search.isEmpty()) {
        return Storefront::all();
    }
    QList<Storefront> result;
    for (const Storefront &storefront : Storefront::all()) {
        if (storefront.name.contains(search, Qt::CaseInsensitive) || storefront.code.contains(search, Qt::CaseInsensitive)) {
            result.append(storefront);
        }
    }
    return result;
}

void StorefrontListModel::setStorefronts(QList<Storefront> storefronts)
{
    // The reset makes an attached view drop its current row, so callers set that row again
    // afterwards.
    beginResetModel();
    m_storefronts = std::move(storefronts);
    endResetModel();
}

void StorefrontListModel::setSelection(const Storefront &selection)
{
    m_selection = selection;
    if (!m_storefronts.isEmpty()) {
        // The old and the new choice may sit in different rows, so the whole list is announced as
        // changed in this one role. An empty list has no last row to name, hence the check.
        emit dataChanged(index(0), index(rowCount() - 1), {selectedRole});
    }
}

int StorefrontListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_storefronts.size());
}

QVariant StorefrontListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_storefronts.size()) {
        return {};
    }
    const Storefront &storefront = m_storefronts.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return storefront.flag + QStringLiteral(" ") + storefront.name;
    case storefrontCodeRole:
        return storefront.code;
    case selectedRole:
        return storefront == m_selection;
    default:
        return {};
    }
}

// Keyboard focus comes by Tab alone; a click opens the popover without first giving the button the
// focus.
StorefrontPicker::StorefrontPicker(const Storefront &selection, QWidget *parent)
    : QPushButton(parent), m_selection(selection)
{
    setFlat(true);
    setFont(Theme::font(13, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 2px 4px; background: transparent; }"));
    // A picker is never a sheet's default button: Return in a field beside
    // it must not open the popover.
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, &StorefrontPicker::togglePopover);
    addFocusRing(this, 5);
    updateButton();
}

StorefrontPicker::~StorefrontPicker()
{
    // The popover goes while the picker is still whole, because its connections and event filter
    // use the picker's members. It is null if it was never opened, which delete accepts.
    delete m_popover;
}

// Sets the choice from code without emitting selectionChanged; chooseRow() emits it for the user's
// choice. The row model exists only once the popover has been built, so before that the button
// alone is updated.
void StorefrontPicker::setSelection(const Storefront &storefront)
{
    m_selection = storefront;
    updateButton();
    if (m_rows) {
        m_rows->setSelection(storefront);
    }
}

void StorefrontPicker::updateButton()
{
    setText(m_selection.flag + QStringLiteral("  ") + m_selection.code);
    setToolTip(m_selection.name);
    setAccessibleName(m_selection.name);
}

bool StorefrontPicker::isPopoverOpen() const
{
    return m_popover && m_popover->isVisible();
}

// Runs once, on the first opening. The row model is filled before the view and the connections
// exist, and the current row is left for togglePopover() to set.
void StorefrontPicker::buildPopover()
{
    m_popover = new PopoverFrame(this);
    m_popover->setFixedWidth(270);
    auto *layout = new QVBoxLayout(m_popover);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);
    m_search = new QLineEdit(m_popover);
    m_search->setPlaceholderText(QStringLiteral("Search a Store"));
    m_search->setClearButtonEnabled(false);
    layout->addWidget(m_search);
    m_rows = new StorefrontListModel(m_popover);
    m_rows->setStorefronts(filteredStorefronts(m_searchText));
    m_rows->setSelection(m_selection);
    m_list = new QListView(m_popover);
    m_list->setModel(m_rows);
    m_list->setItemDelegate(new StorefrontDelegate(m_list));
    m_list->setFixedHeight(300);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setMouseTracking(true);
    m_list->setUniformItemSizes(true);
    m_list->setSpacing(1);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    layout->addWidget(m_list);
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_searchText = text;
        // Refilling must come before setCurrentRow(), as the model reset clears the current row.
        m_rows->setStorefronts(filteredStorefronts(text));
        // Typing narrows the list to its first match, which Return takes.
        setCurrentRow(text.isEmpty() ? -1 : 0);
    });
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex &index) { chooseRow(index.row()); });
    // Both the field and the list are watched, so the keys act the same whichever has the focus.
    m_search->installEventFilter(this);
    m_list->installEventFilter(this);
}

void StorefrontPicker::setCurrentRow(int row)
{
    if (!m_list) {
        return;
    }
    // A row outside the list clears the current one. This covers a search without matches, where
    // the caller asks for row 0 of an empty list.
    if (row < 0 || row >= m_rows->rowCount()) {
        m_list->setCurrentIndex(QModelIndex());
    } else {
        m_list->setCurrentIndex(m_rows->index(row));
        m_list->scrollTo(m_rows->index(row));
    }
    m_list->viewport()->update();
}

// Handled keys return true and go no further, so the field does not move its cursor on them; other
// keys pass through and can be typed.
bool StorefrontPicker::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched != m_search && watched != m_list) || event->type() != QEvent::KeyPress) {
        return QPushButton::eventFilter(watched, event);
    }
    auto *key = static_cast<QKeyEvent *>(event);
    const int current = m_list->currentIndex().isValid() ? m_list->currentIndex().row() : -1;
    const int last = m_rows->rowCount() - 1;
    switch (key->key()) {
    case Qt::Key_Down:
        // With no current row, current is -1, so Down goes to 0 and Page Down to 9. From row 35 of
        // 40, Page Down gives min(45, 39) = 39. In an empty list last is -1, which setCurrentRow()
        // takes as no row.
        setCurrentRow(std::min(current + 1, last));
        return true;
    case Qt::Key_Up:
        setCurrentRow(std::max(current - 1, 0));
        return true;
    case Qt::Key_PageDown:
        setCurrentRow(std::min(current + 10, last));
        return true;
    case Qt::Key_PageUp:
        setCurrentRow(std::max(current - 10, 0));
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Nothing highlighted: the popover stays, as a click beside the rows would.
        if (current >= 0) {
            chooseRow(current);
        }
        return true;
    default:
        return QPushButton::eventFilter(watched, event);
    }
}

void StorefrontPicker::togglePopover()
{
    if (isPopoverOpen()) {
        m_popover->close();
        return;
    }
    if (!m_popover) {
        buildPopover();
    }
    // The filter text lives as long as the picker.
    m_rows->setSelection(m_selection);
    // Down starts from the storefront chosen now.
    const auto at = std::find(m_rows->storefronts().cbegin(), m_rows->storefronts().cend(), m_selection);
    // The position is counted in the filtered list, since the old search text still applies. If
    // that text hides the chosen storefront, no row is current.
    setCurrentRow(at == m_rows->storefronts().cend() ? -1 : int(at - m_rows->storefronts().cbegin()));
    m_popover->showAttachedTo(this);
    // The field takes the keyboard, so typing filters at once while the event filter still serves
    // the arrow keys.
    m_search->setFocus();
}

// The row counts within the filtered list on show, not the full one. Choosing the storefront
// already selected still closes the popover and emits the signal.
void StorefrontPicker::chooseRow(int row)
{
    if (!m_rows || row < 0 || row >= m_rows->rowCount()) {
        return;
    }
    // Taken as a copy, so it stays valid if a listener changes the list during the signal.
    const Storefront chosen = m_rows->storefronts().at(row);
    setSelection(chosen);
    if (m_popover) {
        m_popover->close();
    }
    // Emitted last, so listeners find the new choice in place and the popover already told to
    // close.
    emit selectionChanged(chosen);
}

} // namespace obrel
