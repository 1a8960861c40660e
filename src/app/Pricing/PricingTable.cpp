#include "PricingTable.h"

#include "PricingRules.h"
#include "PricingSymbols.h"

#include "Widgets/FocusRing.h"
#include "Widgets/SymbolIcons.h"
#include "Widgets/Theme.h"
#include "Widgets/ThemedLabel.h"
#include "Widgets/ToolTipText.h"
#include "Widgets/WriteWaitNotice.h"

#include <QCoreApplication>
#include <QFocusEvent>
#include <QFrame>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QScrollBar>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <cmath>

namespace obrel {

namespace {

// Column widths in points; the row is inset 14 on both sides, which the first
// and the last column carry, and the last column takes what is left.
constexpr int rowInset = 14;
constexpr int columnWidths[] = {240 + rowInset, 80, 110, 150, 170, 90};
constexpr int fieldWidth = 108;
// The Final Price cell around its field, and the field around its text.
constexpr int fieldMargins = 170 - fieldWidth;
constexpr int fieldPadding = 8;
constexpr int amountPadding = 16;
constexpr int fieldHeight = 22;
constexpr int priceRowHeight = 36;
constexpr int resetSize = 14;
constexpr int badgeSymbolSize = 12;
// Where the window is too narrow for every column: the country column gives
// way down to this, then the table scrolls sideways.
constexpr int countryMinimumWidth = 150 + rowInset;

QFont rowFont()
{
    return Theme::font(11.5, QFont::Medium);
}

// The part of a cell its content is laid out in.
QRect contentRect(const QRect &cell, int column)
{
    if (column == PricingTableModel::country) {
        return cell.adjusted(rowInset, 0, 0, 0);
    }
    if (column == PricingTableModel::appleStatus) {
        return cell.adjusted(0, 0, -rowInset, 0);
    }
    return cell;
}

QString sourceText(const LocalizedPrice &price)
{
    return price.observationYear ? QString::number(*price.observationYear) : QStringLiteral("\u2014");
}

} // namespace

void PricingTableModel::setPrices(const QList<LocalizedPrice> &prices)
{
    // The same rows in the same order are refreshed in place, so an open
    // override field survives a reload of the plan.
    const bool sameRows = std::equal(prices.cbegin(), prices.cend(), m_prices.cbegin(), m_prices.cend(),
                                     [](const LocalizedPrice &a, const LocalizedPrice &b) { return a.id == b.id; });
    if (!sameRows) {
        beginResetModel();
    }
    m_prices = prices;
    for (const LocalizedPrice &price : m_prices) {
        // A row's field follows the stored override when it first shows and
        // whenever the override changes; typed text stays until then.
        const auto synced = m_syncedOverrides.constFind(price.id);
        if (synced == m_syncedOverrides.constEnd() || *synced != price.overridePrice) {
            m_syncedOverrides.insert(price.id, price.overridePrice);
            m_overrideTexts.insert(price.id, LocalizedPriceRow::overrideText(price));
        }
    }
    if (!sameRows) {
        endResetModel();
    } else if (!m_prices.isEmpty()) {
        Q_EMIT dataChanged(index(0, 0), index(int(m_prices.size()) - 1, columnTotal - 1));
    }
}

int PricingTableModel::rowOf(const QUuid &priceID) const
{
    for (int row = 0; row < m_prices.size(); ++row) {
        if (m_prices[row].id == priceID) {
            return row;
        }
    }
    return -1;
}

std::optional<OverrideLimit> PricingTableModel::overrideLimit(const QUuid &priceID) const
{
    const int row = rowOf(priceID);
    return row < 0 || !m_overrideLimits ? std::nullopt : m_overrideLimits(m_prices[row]);
}

void PricingTableModel::setWaitingPrices(const QSet<QUuid> &priceIDs)
{
    if (m_waiting == priceIDs) {
        return;
    }
    m_waiting = priceIDs;
    if (!m_prices.isEmpty()) {
        Q_EMIT dataChanged(index(0, 0), index(int(m_prices.size()) - 1, columnTotal - 1));
    }
}

void PricingTableModel::restoreOverrideText(const QUuid &priceID)
{
    const int row = rowOf(priceID);
    if (row >= 0) {
        setOverrideText(priceID, LocalizedPriceRow::overrideText(m_prices[row]));
    }
}

void PricingTableModel::setOverrideText(const QUuid &priceID, const QString &text)
{
    m_overrideTexts.insert(priceID, text);
    const int row = rowOf(priceID);
    if (row >= 0) {
        const QModelIndex cell = index(row, finalPrice);
        Q_EMIT dataChanged(cell, cell);
    }
}

int PricingTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_prices.size());
}

int PricingTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(columnTotal);
}

QVariant PricingTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_prices.size()) {
        return {};
    }
    const LocalizedPrice &price = m_prices[index.row()];
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        switch (index.column()) {
        case country: return price.countryName;
        case currency: return price.currencyCode;
        case pppRate: return LocalizedPriceRow::factorText(price.pppFactor);
        case calculated: return LocalizedPriceRow::amountText(price.calculatedPrice, price.currencyCode);
        case finalPrice: return m_overrideTexts.value(price.id);
        case source: return sourceText(price);
        case appleStatus: return LocalizedPriceRow::badge(price).title;
        default: return {};
        }
    }
    if (role == Qt::ToolTipRole && index.column() == appleStatus) {
        return LocalizedPriceRow::badge(price).tooltip;
    }
    if (role == Qt::AccessibleTextRole && index.column() == finalPrice) {
        return LocalizedPriceRow::overridePlaceholder(price);
    }
    return {};
}

Qt::ItemFlags PricingTableModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags flags = Qt::ItemIsEnabled;
    if (index.column() == finalPrice) {
        flags |= Qt::ItemIsEditable;
    }
    return flags;
}

QVariant PricingTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    switch (section) {
    case country: return tr("Country");
    case currency: return tr("Currency");
    case pppRate: return tr("PPP Rate");
    case calculated: return tr("Calculated");
    case finalPrice: return tr("Final Price");
    case source: return tr("Source");
    case appleStatus: return tr("Apple Status");
    default: return {};
    }
}

PricingTableHeader::PricingTableHeader(QWidget *parent) : QHeaderView(Qt::Horizontal, parent)
{
    setSectionsClickable(false);
    setHighlightSections(false);
    setFixedHeight(32);
    // The titles' font, so the header measures what it paints.
    setFont(Theme::font(10.5, QFont::DemiBold));
    connect(&Theme::shared(), &Theme::changed, this, [this] { viewport()->update(); });
}

QSize PricingTableHeader::sizeHint() const
{
    return {QHeaderView::sizeHint().width(), 32};
}

void PricingTableHeader::paintEvent(QPaintEvent *event)
{
    {
        QPainter painter(viewport());
        painter.fillRect(viewport()->rect(), Theme::color(NamedColor::windowBackground));
    }
    QHeaderView::paintEvent(event);
    QPainter painter(viewport());
    // Dividers over the top edge and under the titles.
    painter.fillRect(QRect(0, 0, viewport()->width(), 1), Theme::color(NamedColor::separator));
    painter.fillRect(QRect(0, viewport()->height() - 1, viewport()->width(), 1), Theme::color(NamedColor::separator));
}

void PricingTableHeader::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const
{
    painter->save();
    painter->setFont(font());
    painter->setPen(Theme::textColor(NamedColor::secondary));
    const QString title = model() ? model()->headerData(logicalIndex, Qt::Horizontal).toString() : QString();
    const Qt::Alignment alignment =
        logicalIndex == PricingTableModel::country ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter;
    painter->drawText(contentRect(rect, logicalIndex), alignment, title);
    painter->restore();
}

LocalizedPriceRowDelegate::LocalizedPriceRowDelegate(QObject *parent) : QStyledItemDelegate(parent)
{
    showsOwnToolTips(this);
}

QRect LocalizedPriceRowDelegate::rowPart(const QRect &cell)
{
    return QRect(cell.topLeft(), QSize(cell.width(), std::min(cell.height(), priceRowHeight)));
}

QRect LocalizedPriceRowDelegate::overrideFieldRect(const QRect &whole, bool hasReset)
{
    const QRect cell = rowPart(whole);
    // A column widened for a long amount widens the field with it.
    const int width = std::max(fieldWidth, cell.width() - fieldMargins);
    const int total = width + (hasReset ? 5 + resetSize : 0);
    const int left = cell.left() + (cell.width() - total) / 2;
    return QRect(left, cell.top() + (cell.height() - fieldHeight) / 2, width, fieldHeight);
}

QRect LocalizedPriceRowDelegate::resetButtonRect(const QRect &whole)
{
    const QRect cell = rowPart(whole);
    const QRect field = overrideFieldRect(cell, true);
    return QRect(field.right() + 1 + 5, cell.top() + (cell.height() - resetSize) / 2, resetSize, resetSize);
}

bool LocalizedPriceRowDelegate::badgeTitleFits(const QRect &cell, const LocalizedPrice &price)
{
    const int whole = badgeSymbolSize + 4 + QFontMetrics(rowFont()).horizontalAdvance(LocalizedPriceRow::badge(price).title);
    return whole <= contentRect(cell, PricingTableModel::appleStatus).width();
}

QRect LocalizedPriceRowDelegate::badgeRect(const QRect &whole, const LocalizedPrice &price)
{
    const QRect cell = rowPart(whole);
    const QRect area = contentRect(cell, PricingTableModel::appleStatus);
    const QFontMetrics metrics(rowFont());
    // Too narrow for its title, a badge takes the room there is, its title
    // shortened with "…".
    const int width = badgeTitleFits(cell, price)
                          ? badgeSymbolSize + 4 + metrics.horizontalAdvance(LocalizedPriceRow::badge(price).title)
                          : std::max(badgeSymbolSize, area.width() - 8);
    const int height = std::max(badgeSymbolSize, metrics.height());
    return QRect(area.left() + (area.width() - width) / 2, area.top() + (area.height() - height) / 2, width, height);
}

void LocalizedPriceRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                      const QModelIndex &index) const
{
    const auto *table = qobject_cast<const PricingTableModel *>(index.model());
    if (!table) {
        return;
    }
    const LocalizedPrice &price = table->price(index.row());
    const QRect cell = rowPart(option.rect);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);
    // Every second visible row is striped, whatever its place in the plan.
    if (index.row() % 2 == 1) {
        painter->fillRect(option.rect, Theme::color(NamedColor::primary, 0.035));
    }
    painter->setFont(rowFont());
    painter->setPen(Theme::textColor(NamedColor::primary));
    const QRect area = contentRect(cell, index.column());
    switch (index.column()) {
    case PricingTableModel::country: {
        const QString flag = countryFlag(price.iso2Code);
        const QFontMetrics metrics(painter->font());
        const int flagWidth = metrics.horizontalAdvance(flag);
        painter->drawText(QRect(area.left(), area.top(), flagWidth, area.height()), Qt::AlignVCenter | Qt::AlignLeft,
                          flag);
        const QRect text = area.adjusted(flagWidth + 8, 0, -4, 0);
        const QFont small = Theme::font(9);
        const QFontMetrics smallMetrics(small);
        const int nameHeight = metrics.height();
        const int top = text.top() + (text.height() - nameHeight - 1 - smallMetrics.height()) / 2;
        painter->drawText(QRect(text.left(), top, text.width(), nameHeight), Qt::AlignLeft | Qt::AlignVCenter,
                          metrics.elidedText(price.countryName, Qt::ElideRight, text.width()));
        painter->setFont(small);
        painter->setPen(Theme::fineTextColor(NamedColor::tertiary));
        painter->drawText(QRect(text.left(), top + nameHeight + 1, text.width(), smallMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter, price.appleTerritoryID);
        break;
    }
    case PricingTableModel::finalPrice: {
        const bool hasReset = price.overridePrice.has_value();
        const QRect field = overrideFieldRect(cell, hasReset);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(field).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
        painter->fillPath(shape, Theme::color(NamedColor::primary, 0.04));
        const QString text = table->overrideText(price.id);
        if (text.isEmpty()) {
            // The price the plan gives, read as much as one set by hand:
            // quieter, never faint.
            painter->setPen(Theme::textColor(NamedColor::secondary, Theme::color(NamedColor::primary, 0.04)));
        }
        painter->drawText(field.adjusted(4, 0, -4, 0), Qt::AlignCenter,
                          amountShown(cell, PricingTableModel::finalPrice, price, text));
        if (hasReset) {
            const QRect reset = resetButtonRect(cell);
            const QPixmap symbol = symbolPixmap(QStringLiteral("arrow.uturn.backward"), 9 * 2,
                                                Theme::color(NamedColor::secondary));
            painter->drawPixmap(QRect(reset.center().x() - 4, reset.center().y() - 4, 9, 9), symbol);
        }
        break;
    }
    case PricingTableModel::appleStatus: {
        const LocalizedPriceRow::Badge badge = LocalizedPriceRow::badge(price);
        const QRect rect = badgeRect(cell, price);
        const QColor color = Theme::color(badge.color);
        paintPricingSymbol(*painter,
                           QRectF(rect.left(), rect.top() + (rect.height() - badgeSymbolSize) / 2.0, badgeSymbolSize,
                                  badgeSymbolSize),
                           badge.symbol, color);
        // A title never shows cut: where it does not fit, it ends in "…"
        // and its tooltip tells it whole.
        const QRect title = rect.adjusted(badgeSymbolSize + 4, 0, 0, 0);
        const QString shown = badgeTitleFits(cell, price)
                                  ? badge.title
                                  : QFontMetrics(rowFont()).elidedText(badge.title, Qt::ElideRight, title.width());
        if (title.width() > 0 && shown != QStringLiteral("\u2026")) {
            painter->setPen(Theme::textColor(badge.color));
            painter->drawText(title, Qt::AlignLeft | Qt::AlignVCenter, shown);
        }
        break;
    }
    case PricingTableModel::calculated:
        painter->drawText(area, Qt::AlignCenter, amountShown(cell, PricingTableModel::calculated, price, {}));
        break;
    default:
        painter->drawText(area, Qt::AlignCenter, index.data().toString());
        break;
    }
    painter->restore();
}

QString LocalizedPriceRowDelegate::amountShown(const QRect &cell, int column, const LocalizedPrice &price,
                                               const QString &typed)
{
    const QFontMetrics metrics(rowFont());
    if (column == PricingTableModel::finalPrice) {
        const QString text = typed.isEmpty() ? LocalizedPriceRow::overridePlaceholder(price) : typed;
        const QRect field = overrideFieldRect(cell, price.overridePrice.has_value());
        return metrics.elidedText(text, Qt::ElideRight, field.width() - fieldPadding);
    }
    return metrics.elidedText(LocalizedPriceRow::amountText(price.calculatedPrice, price.currencyCode), Qt::ElideRight,
                              contentRect(cell, column).width() - amountPadding / 2);
}

QSize LocalizedPriceRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    const int column = index.column();
    return {column < int(std::size(columnWidths)) ? columnWidths[column] : 120, priceRowHeight};
}

QWidget *LocalizedPriceRowDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                                 const QModelIndex &index) const
{
    const auto *table = qobject_cast<const PricingTableModel *>(index.model());
    if (!table || index.column() != PricingTableModel::finalPrice) {
        return nullptr;
    }
    const LocalizedPrice &price = table->price(index.row());
    auto *field = new QLineEdit(parent);
    field->setObjectName(QStringLiteral("overrideField"));
    field->setProperty("priceID", price.id);
    field->setFrame(false);
    field->setAlignment(Qt::AlignCenter);
    field->setFont(rowFont());
    field->setPlaceholderText(LocalizedPriceRow::overridePlaceholder(price));
    field->setAccessibleName(price.countryName);
    // A value too high is said while it is typed.
    // (Saying it changes no state of the delegate.)
    auto *self = const_cast<LocalizedPriceRowDelegate *>(this);
    connect(field, &QLineEdit::textEdited, self,
            [self, priceID = price.id, currency = price.currencyCode, limit = table->overrideLimit(price.id),
             country = price.countryName](const QString &text) {
                const PriceReading reading = readOverridePrice(text, currency, limit);
                Q_EMIT self->refusalChanged(priceID, reading.tooHigh() ? country + QStringLiteral(": ") + reading.refusal
                                                                 : QString());
            });
    Q_EMIT self->fieldOpened(field, price.id);
    return field;
}

namespace {
// The field took the row's text when it opened; a reload of the plan while
// it is open leaves what is being typed alone.
constexpr char loadedProperty[] = "obrelOverrideLoaded";
// The field is being left with its text to be stored.
constexpr char leavingProperty[] = "obrelOverrideLeaving";
} // namespace

void LocalizedPriceRowDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    auto *field = qobject_cast<QLineEdit *>(editor);
    if (field && !field->property(loadedProperty).toBool()) {
        field->setText(index.data(Qt::EditRole).toString());
        field->setProperty(loadedProperty, true);
    }
}

void LocalizedPriceRowDelegate::setModelData(QWidget *editor, QAbstractItemModel *, const QModelIndex &) const
{
    // Asked for as the field is left by Tab or the focus moving on: what it
    // holds is stored once it has closed (leave()), as Return stores it.
    editor->setProperty(leavingProperty, true);
}

void LocalizedPriceRowDelegate::leave(QWidget *editor)
{
    auto *field = qobject_cast<QLineEdit *>(editor);
    if (!field || !field->property(leavingProperty).toBool()) {
        return;
    }
    field->setProperty(leavingProperty, false);
    Q_EMIT leaveRequested(field->property("priceID").toUuid(), field->text());
}

void LocalizedPriceRowDelegate::submit(QWidget *editor)
{
    Q_EMIT commitData(editor);
    Q_EMIT closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void LocalizedPriceRowDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                                     const QModelIndex &index) const
{
    const auto *table = qobject_cast<const PricingTableModel *>(index.model());
    const bool hasReset = table && table->price(index.row()).overridePrice.has_value();
    editor->setGeometry(overrideFieldRect(option.rect, hasReset));
}

bool LocalizedPriceRowDelegate::eventFilter(QObject *object, QEvent *event)
{
    auto *field = qobject_cast<QLineEdit *>(object);
    // Another window taking the keys (an alert, another program) or the
    // field's own menu: the field is not left, and stays open as typed.
    if (field && event->type() == QEvent::FocusOut) {
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason) {
            return false;
        }
    }
    if (field && event->type() == QEvent::KeyPress) {
        const auto *press = static_cast<QKeyEvent *>(event);
        const int key = press->key();
        const bool plain = !(press->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier));
        auto *table = qobject_cast<PricingTableView *>(parent());
        if (table && plain && (key == Qt::Key_Tab || key == Qt::Key_Backtab)) {
            // Left by Tab, the field stores its text as any leaving does and
            // the focus goes on past the table, not to the row's next cell.
            const bool forward = key == Qt::Key_Tab && !(press->modifiers() & Qt::ShiftModifier);
            // A text that is not a price it takes keeps the field open, and
            // the keys with it.
            const bool refused = table->refusalOf(field).has_value();
            Q_EMIT commitData(field);
            Q_EMIT closeEditor(field, QAbstractItemDelegate::NoHint);
            if (!refused) {
                table->leaveByKeys(forward);
            }
            return true;
        }
        if (table && plain && (key == Qt::Key_Delete || key == Qt::Key_Backspace) && field->text().isEmpty()) {
            // Nothing left to delete: the override itself goes, as the row's
            // reset button takes it back.
            const QUuid priceID = field->property("priceID").toUuid();
            const int row = table->priceModel()->rowOf(priceID);
            if (row >= 0 && table->priceModel()->price(row).overridePrice) {
                Q_EMIT closeEditor(field, QAbstractItemDelegate::NoHint);
                Q_EMIT resetRequested(priceID);
                return true;
            }
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Return commits: the field closes first, so the reloaded plan
            // that the commit brings finds no editor to write back from.
            const QUuid priceID = field->property("priceID").toUuid();
            const QString text = field->text();
            // A refused price stays in the open field only, the keys going
            // on to it; the row goes on showing the stored price.
            if (const auto *table = qobject_cast<const PricingTableView *>(parent())) {
                if (const std::optional<QString> refusal = table->refusalOf(field)) {
                    Q_EMIT refusalChanged(priceID, *refusal);
                    return true;
                }
            }
            Q_EMIT closeEditor(field, QAbstractItemDelegate::NoHint);
            Q_EMIT commitRequested(priceID, text);
            return true;
        }
    }
    return QStyledItemDelegate::eventFilter(object, event);
}

bool LocalizedPriceRowDelegate::editorEvent(QEvent *event, QAbstractItemModel *model,
                                            const QStyleOptionViewItem &option, const QModelIndex &index)
{
    const auto *table = qobject_cast<const PricingTableModel *>(model);
    if (!table || event->type() != QEvent::MouseButtonRelease) {
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }
    const auto *mouse = static_cast<QMouseEvent *>(event);
    if (mouse->button() != Qt::LeftButton) {
        return false;
    }
    const QPoint point = mouse->position().toPoint();
    const LocalizedPrice &price = table->price(index.row());
    if (index.column() == PricingTableModel::finalPrice) {
        if (price.overridePrice && resetButtonRect(option.rect).adjusted(-3, -3, 3, 3).contains(point)) {
            Q_EMIT resetRequested(price.id);
            return true;
        }
        if (overrideFieldRect(option.rect, price.overridePrice.has_value()).contains(point)) {
            Q_EMIT editRequested(index);
            return true;
        }
    }
    if (index.column() == PricingTableModel::appleStatus && LocalizedPriceRow::badge(price).opensSetup
        && badgeRect(option.rect, price).adjusted(-4, -4, 4, 4).contains(point)) {
        Q_EMIT configureRequested(price.id);
        return true;
    }
    return false;
}

bool LocalizedPriceRowDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view,
                                          const QStyleOptionViewItem &option, const QModelIndex &index)
{
    const auto *table = qobject_cast<const PricingTableModel *>(index.model());
    if (table && event->type() == QEvent::ToolTip && index.column() == PricingTableModel::finalPrice) {
        if (table->price(index.row()).overridePrice && resetButtonRect(option.rect).contains(event->pos())) {
            showToolTip(event->globalPos(), tr("Reset to PPP price"), view);
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    if (table && event->type() == QEvent::ToolTip && index.column() == PricingTableModel::appleStatus) {
        const LocalizedPrice &price = table->price(index.row());
        const LocalizedPriceRow::Badge badge = LocalizedPriceRow::badge(price);
        QString tip = badge.tooltip;
        if (!badgeTitleFits(option.rect, price)) {
            tip = tip.isEmpty() ? badge.title : badge.title + QStringLiteral("\n") + tip;
        }
        if (tip.isEmpty()) {
            QToolTip::hideText();
        } else {
            showToolTip(event->globalPos(), tip, view);
        }
        return true;
    }
    if (event->type() == QEvent::ToolTip) {
        showToolTip(event->globalPos(), index.data(Qt::ToolTipRole).toString(), view->viewport(), option.rect);
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

PricingTableView::PricingTableView(QWidget *parent)
    : QTableView(parent), m_model(new PricingTableModel(this)), m_delegate(new LocalizedPriceRowDelegate(this))
{
    setObjectName(QStringLiteral("priceTable"));
    setModel(m_model);
    setItemDelegate(m_delegate);
    setHorizontalHeader(new PricingTableHeader(this));
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(priceRowHeight);
    setShowGrid(false);
    setSelectionMode(QAbstractItemView::NoSelection);
    // The keys that open a field are read here (keyPressEvent); Tab goes on
    // past the table, as from any control.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTabKeyNavigation(false);
    ringsItsCurrentRow(this);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setWordWrap(false);
    for (int column = 0; column < int(std::size(columnWidths)); ++column) {
        horizontalHeader()->setSectionResizeMode(column, QHeaderView::Fixed);
        horizontalHeader()->resizeSection(column, columnWidths[column]);
    }
    horizontalHeader()->setMinimumSectionSize(40);
    // Amounts change with every plan: their columns follow.
    connect(m_model, &QAbstractItemModel::modelReset, this, &PricingTableView::fitColumns);
    connect(m_model, &QAbstractItemModel::dataChanged, this, &PricingTableView::fitColumns);
    // A row that begins or ends waiting grows or shrinks.
    connect(m_model, &QAbstractItemModel::dataChanged, this, &PricingTableView::placeRefusalLine);
    connect(m_model, &QAbstractItemModel::modelReset, this, &PricingTableView::placeRefusalLine);
    connect(m_delegate, &LocalizedPriceRowDelegate::editRequested, this, [this](const QModelIndex &index) {
        edit(index);
    });
    // What was committed shows in the row while it is saved.
    connect(m_delegate, &LocalizedPriceRowDelegate::commitRequested, m_model, &PricingTableModel::setOverrideText);
    // After the view has let the field go: storing what it held may reload
    // the rows.
    connect(m_delegate, &QAbstractItemDelegate::closeEditor, m_delegate, &LocalizedPriceRowDelegate::leave);

    // The override field's line: in the room its row makes, taking no keys or clicks.
    m_refusalLine = new QFrame(viewport());
    m_refusalLine->setObjectName(QStringLiteral("overrideRefusalLine"));
    m_refusalLine->setFocusPolicy(Qt::NoFocus);
    m_refusalLine->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_refusalLine->setAutoFillBackground(true);
    auto *line = new QHBoxLayout(m_refusalLine);
    line->setContentsMargins(8, 4, 8, 4);
    line->setSpacing(5);
    line->addWidget(new SymbolLabel(QStringLiteral("exclamationmark.triangle.fill"), 12, NamedColor::red, m_refusalLine),
                    0, Qt::AlignTop);
    m_refusalText = new ThemedLabel(QString(), Theme::font(11.5), NamedColor::red, m_refusalLine);
    m_refusalText->setWordWrap(true);
    line->addWidget(m_refusalText, 1);
    m_refusalLine->hide();
    connect(m_delegate, &LocalizedPriceRowDelegate::refusalChanged, this, &PricingTableView::sayOverrideRefusal);
    connect(m_delegate, &LocalizedPriceRowDelegate::commitRequested, this, [this] { sayOverrideRefusal({}, {}); });
    connect(m_delegate, &QAbstractItemDelegate::closeEditor, this, [this](QWidget *editor) {
        // Kept open, it keeps its line.
        if (!editor || editor->isHidden()) {
            sayOverrideRefusal({}, {});
        }
    });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &PricingTableView::placeRefusalLine);
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, &PricingTableView::placeRefusalLine);
    applyTheme();
    connect(&Theme::shared(), &Theme::changed, this, &PricingTableView::applyTheme);
}

int PricingTableView::statusMinimumWidth()
{
    // The longest badge whole.
    return badgeSymbolSize + 4 + QFontMetrics(rowFont()).horizontalAdvance(QStringLiteral("Needs Apple validation")) + 12
           + rowInset;
}

int PricingTableView::statusNarrowestWidth() const
{
    // The column's title whole, and a badge's symbol.
    const int title = horizontalHeader()->fontMetrics().horizontalAdvance(PricingTableModel::tr("Apple Status")) + 24;
    return std::max(title, badgeSymbolSize + 12 + rowInset);
}

void PricingTableView::updateGeometries()
{
    fitColumns();
    QTableView::updateGeometries();
    placeRefusalLine();
}

std::optional<QString> PricingTableView::refusalOf(const QWidget *editor) const
{
    const auto *field = qobject_cast<const QLineEdit *>(editor);
    const QUuid priceID = editor ? editor->property("priceID").toUuid() : QUuid();
    const int row = m_model->rowOf(priceID);
    if (!field || row < 0) {
        return std::nullopt;
    }
    const LocalizedPrice &price = m_model->price(row);
    const PriceReading reading = readOverridePrice(field->text(), price.currencyCode, m_model->overrideLimit(priceID));
    if (reading.taken()) {
        return std::nullopt;
    }
    return price.countryName + QStringLiteral(": ") + reading.refusal;
}

void PricingTableView::closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint)
{
    if (hint != QAbstractItemDelegate::RevertModelCache) {
        if (const std::optional<QString> refusal = refusalOf(editor)) {
            // Not left: nothing is stored, and nothing is asked to be.
            editor->setProperty(leavingProperty, false);
            sayOverrideRefusal(editor->property("priceID").toUuid(), *refusal);
            return;
        }
    }
    QTableView::closeEditor(editor, hint);
}

void PricingTableView::sayOverrideRefusal(const QUuid &priceID, const QString &refusal)
{
    m_refusalPriceID = refusal.isEmpty() ? QUuid() : priceID;
    m_refusalText->setText(refusal);
    placeRefusalLine();
    // The line whole in sight, under its field.
    if (m_grownRow >= 0) {
        scrollTo(m_model->index(m_grownRow, PricingTableModel::finalPrice));
    }
}

QString PricingTableView::overrideRefusal() const
{
    return m_refusalLine->isHidden() ? QString() : m_refusalText->text();
}

QString PricingTableView::waitingLine()
{
    return WriteWaitNotice::message;
}

namespace {
int waitingLineHeight()
{
    return QFontMetrics(Theme::font(11)).height() + 4;
}
} // namespace

QRect PricingTableView::waitingLineRect(int row) const
{
    if (row < 0 || row >= m_model->rowCount() || !m_model->isWaiting(m_model->price(row).id)) {
        return {};
    }
    const int left = columnViewportPosition(PricingTableModel::country) + rowInset;
    const int right = std::max(left, viewport()->width() - rowInset);
    return QRect(left, rowViewportPosition(row) + priceRowHeight - 4, right - left, waitingLineHeight());
}

void PricingTableView::placeRefusalLine()
{
    // Laid out while the table is still being built.
    if (!m_refusalLine) {
        return;
    }
    const int row = m_refusalPriceID.isNull() ? -1 : m_model->rowOf(m_refusalPriceID);
    QHeaderView *rows = verticalHeader();
    // A row whose change waits makes room for its line under it.
    const auto baseHeight = [&](int at) {
        return priceRowHeight + (m_model->isWaiting(m_model->price(at).id) ? waitingLineHeight() - 4 : 0);
    };
    if (m_model->anyWaiting() || m_waitingRowsGrown) {
        for (int at = 0; at < m_model->rowCount(); ++at) {
            if (at != row && rows->sectionSize(at) != baseHeight(at)) {
                rows->resizeSection(at, baseHeight(at));
            }
        }
        m_waitingRowsGrown = m_model->anyWaiting();
    } else if (m_grownRow >= 0 && m_grownRow != row && m_grownRow < m_model->rowCount()
               && rows->sectionSize(m_grownRow) != priceRowHeight) {
        rows->resizeSection(m_grownRow, priceRowHeight);
    }
    m_grownRow = -1;
    if (row < 0) {
        m_refusalLine->hide();
        return;
    }
    // Under the field, in room the row makes below its own: the rows after
    // it move down, none is covered. Ending at the table's right, it starts
    // under the field, or further left as its text needs.
    const QRect cell = LocalizedPriceRowDelegate::rowPart(visualRect(m_model->index(row, PricingTableModel::finalPrice)));
    const QRect field =
        LocalizedPriceRowDelegate::overrideFieldRect(cell, m_model->price(row).overridePrice.has_value());
    const int right = std::max(field.right() + 1, viewport()->width() - rowInset);
    const QMargins margins = m_refusalLine->layout()->contentsMargins();
    const int wanted = margins.left() + m_refusalLine->layout()->itemAt(0)->sizeHint().width()
                       + m_refusalLine->layout()->spacing()
                       + m_refusalText->fontMetrics().horizontalAdvance(m_refusalText->text()) + 2 + margins.right();
    const int left = std::max(rowInset, std::min(field.left(), right - wanted));
    const int width = right - left;
    const int height = m_refusalLine->layout()->hasHeightForWidth()
                           ? m_refusalLine->layout()->totalHeightForWidth(width)
                           : m_refusalLine->sizeHint().height();
    constexpr int gap = 3;
    const int base = baseHeight(row);
    const int grown = base + height + 2 * gap;
    if (rows->sectionSize(row) != grown) {
        rows->resizeSection(row, grown);
    }
    m_grownRow = row;
    m_refusalLine->setGeometry(left, rowViewportPosition(row) + base + gap, width, height);
    m_refusalLine->show();
    m_refusalLine->raise();
}

void PricingTableView::paintWaitingLines()
{
    if (!m_model->anyWaiting()) {
        return;
    }
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(Theme::font(11));
    const QFontMetrics metrics(painter.font());
    const int first = std::max(0, rowAt(0));
    const int last = rowAt(viewport()->height() - 1) < 0 ? m_model->rowCount() - 1 : rowAt(viewport()->height() - 1);
    for (int row = first; row <= last; ++row) {
        const QRect line = waitingLineRect(row);
        if (line.isEmpty()) {
            continue;
        }
        constexpr int symbol = 11;
        const QColor color = Theme::textColor(NamedColor::secondary);
        paintPricingSymbol(painter, QRectF(line.left(), line.top() + (line.height() - symbol) / 2.0, symbol, symbol),
                           QStringLiteral("clock"), color);
        painter.setPen(color);
        const QRect text = line.adjusted(symbol + 5, 0, 0, 0);
        painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(waitingLine(), Qt::ElideRight, text.width()));
    }
}

void PricingTableView::fitColumns()
{
    // "Apple Status" takes what the fixed columns leave, never less than its
    // badge needs.
    QHeaderView *header = horizontalHeader();
    // The amounts show whole, however many digits a currency needs: their
    // columns grow past their usual widths for the widest of the plan.
    // Measured to the fraction of a pixel, rounded up: the elision that
    // paints them cuts a text a fraction wider than its room.
    const QFontMetricsF metrics(rowFont());
    const auto advance = [&](const QString &text) { return int(std::ceil(metrics.horizontalAdvance(text))); };
    int calculatedText = 0;
    int finalText = 0;
    for (const LocalizedPrice &price : m_model->prices()) {
        calculatedText =
            std::max(calculatedText, advance(LocalizedPriceRow::amountText(price.calculatedPrice, price.currencyCode)));
        finalText = std::max({finalText, advance(LocalizedPriceRow::overridePlaceholder(price)),
                              advance(m_model->overrideText(price.id))});
    }
    const int widths[] = {
        std::max(columnWidths[PricingTableModel::calculated], calculatedText + amountPadding),
        std::max(columnWidths[PricingTableModel::finalPrice], finalText + fieldPadding + fieldMargins),
    };
    const int amountColumns[] = {PricingTableModel::calculated, PricingTableModel::finalPrice};
    for (int i = 0; i < 2; ++i) {
        if (header->sectionSize(amountColumns[i]) != widths[i]) {
            header->resizeSection(amountColumns[i], widths[i]);
        }
    }
    int fixed = 0;
    for (int column = PricingTableModel::country + 1; column < PricingTableModel::appleStatus; ++column) {
        fixed += header->sectionSize(column);
    }
    const int available = viewport()->width();
    const int country = std::clamp(available - fixed - statusMinimumWidth(), countryMinimumWidth,
                                   columnWidths[PricingTableModel::country]);
    // Narrower still, the badges give way to their symbols: the table keeps
    // to its pane rather than scrolling sideways.
    const int status = std::max(statusNarrowestWidth(), available - fixed - country);
    if (header->sectionSize(PricingTableModel::country) != country) {
        header->resizeSection(PricingTableModel::country, country);
    }
    if (header->sectionSize(PricingTableModel::appleStatus) != status) {
        header->resizeSection(PricingTableModel::appleStatus, status);
    }
}

QLineEdit *PricingTableView::editOverride(const QUuid &priceID)
{
    const int row = m_model->rowOf(priceID);
    if (row < 0) {
        return nullptr;
    }
    const QModelIndex cell = m_model->index(row, PricingTableModel::finalPrice);
    scrollTo(cell);
    edit(cell);
    for (auto *field : viewport()->findChildren<QLineEdit *>(QStringLiteral("overrideField"))) {
        // A closed field may linger hidden until it is deleted.
        if (field->property("priceID").toUuid() == priceID && field->isVisible()) {
            // Kept open with a refused text, it takes the keys again.
            if (!field->hasFocus()) {
                field->setFocus(Qt::OtherFocusReason);
            }
            return field;
        }
    }
    return nullptr;
}

void PricingTableView::leaveByKeys(bool forward)
{
    focusNextPrevChild(forward);
}

QModelIndex PricingTableView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    // Rows, not cells: the keys stay on the Final Price, the one field of a
    // row.
    const int rows = m_model->rowCount();
    if (rows == 0) {
        return {};
    }
    const QModelIndex current = currentIndex();
    int row = current.isValid() ? current.row() : 0;
    switch (action) {
    case MoveHome:
        row = 0;
        break;
    case MoveEnd:
        row = rows - 1;
        break;
    case MoveLeft:
    case MoveRight:
        break;
    default:
        if (current.isValid()) {
            const QModelIndex moved = QTableView::moveCursor(action, modifiers);
            row = moved.isValid() ? moved.row() : row;
        }
        break;
    }
    return m_model->index(row, PricingTableModel::finalPrice);
}

void PricingTableView::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex current = currentIndex();
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (!current.isValid() || modifiers & ~Qt::ShiftModifier) {
        QTableView::keyPressEvent(event);
        return;
    }
    const QUuid priceID = m_model->price(current.row()).id;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_F2:
    case Qt::Key_Space:
        // As a click on it: the field opens with the row's text.
        editOverride(priceID);
        return;
    default:
        break;
    }
    // Typing opens the field with what is typed in place of its text.
    const QString typed = event->text();
    if (!typed.isEmpty() && typed.at(0).isPrint()) {
        if (QLineEdit *field = editOverride(priceID)) {
            field->selectAll();
            QCoreApplication::sendEvent(field, event);
        }
        return;
    }
    QTableView::keyPressEvent(event);
}

void PricingTableView::focusInEvent(QFocusEvent *event)
{
    // Come in by the keys, the table's current row is the first, or the one
    // left last; in sight.
    if (event->reason() != Qt::MouseFocusReason && m_model->rowCount() > 0) {
        const QModelIndex current = currentIndex();
        const QModelIndex field =
            m_model->index(current.isValid() ? current.row() : 0, PricingTableModel::finalPrice);
        if (field != current) {
            selectionModel()->setCurrentIndex(field, QItemSelectionModel::NoUpdate);
        }
        if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason) {
            scrollTo(field);
        }
    }
    QTableView::focusInEvent(event);
    viewport()->update();
}

void PricingTableView::focusOutEvent(QFocusEvent *event)
{
    QTableView::focusOutEvent(event);
    viewport()->update();
}

void PricingTableView::paintEvent(QPaintEvent *event)
{
    QTableView::paintEvent(event);
    paintWaitingLines();
    const QModelIndex current = currentIndex();
    if (!current.isValid() || !showsKeyboardFocus(this)) {
        return;
    }
    // The field the keys open carries the ring, as it does once open.
    const QModelIndex cell = m_model->index(current.row(), PricingTableModel::finalPrice);
    const QRect field = LocalizedPriceRowDelegate::overrideFieldRect(
        visualRect(cell), m_model->price(current.row()).overridePrice.has_value());
    QPainter painter(viewport());
    paintFocusRing(painter, QRectF(field), 6);
}

void PricingTableView::applyTheme()
{
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Theme::color(NamedColor::windowBackground));
    palette.setColor(QPalette::Window, Theme::color(NamedColor::windowBackground));
    setPalette(palette);
    // The line covers the row under it: opaque, and outlined apart from it.
    m_refusalLine->setStyleSheet(QStringLiteral("#overrideRefusalLine { background: %1; border: 1px solid %2; "
                                                "border-radius: 5px; }")
                                     .arg(Theme::color(NamedColor::windowBackground).name(),
                                          Theme::color(NamedColor::red, 0.5).name(QColor::HexArgb)));
    viewport()->update();
}

} // namespace obrel
