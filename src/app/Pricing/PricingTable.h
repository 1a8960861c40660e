#pragma once

#include "Model/LocalizedPrice.h"
#include "PricingRules.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QHeaderView>
#include <QList>
#include <QSet>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QUuid>

#include <functional>
#include <optional>

namespace obrel {

// The price table of the price localization mode: one row per localized
// price, painted by LocalizedPriceRowDelegate under a PricingTableHeader.
// Each row's Final Price shows the stored override, or the text just
// committed while its save is under way; never a text that was not taken.
class PricingTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { country, currency, pppRate, calculated, finalPrice, source, appleStatus, columnTotal };

    using QAbstractTableModel::QAbstractTableModel;

    // Shows `prices` in this order.
    void setPrices(const QList<LocalizedPrice> &prices);
    const QList<LocalizedPrice> &prices() const { return m_prices; }
    const LocalizedPrice &price(int row) const { return m_prices.at(row); }
    int rowOf(const QUuid &priceID) const;

    // The Final Price text of a price.
    QString overrideText(const QUuid &priceID) const { return m_overrideTexts.value(priceID); }
    void setOverrideText(const QUuid &priceID, const QString &text);
    // Back to the stored override's text.
    void restoreOverrideText(const QUuid &priceID);
    // The limit of each price's override, asked for when it is needed (it
    // may read what validation cached).
    using OverrideLimits = std::function<std::optional<OverrideLimit>(const LocalizedPrice &)>;
    void setOverrideLimits(OverrideLimits limits) { m_overrideLimits = std::move(limits); }
    std::optional<OverrideLimit> overrideLimit(const QUuid &priceID) const;
    // The rows whose change waits for another program to let the database go.
    void setWaitingPrices(const QSet<QUuid> &priceIDs);
    bool isWaiting(const QUuid &priceID) const { return m_waiting.contains(priceID); }
    bool anyWaiting() const { return !m_waiting.isEmpty(); }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QList<LocalizedPrice> m_prices;
    QHash<QUuid, QString> m_overrideTexts;
    OverrideLimits m_overrideLimits;
    // The override each row's field text was last synchronised with.
    QHash<QUuid, std::optional<Decimal>> m_syncedOverrides;
    QSet<QUuid> m_waiting;
};

// The seven column titles over the rows, 32 high.
class PricingTableHeader : public QHeaderView {
    Q_OBJECT
public:
    explicit PricingTableHeader(QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;
    void paintEvent(QPaintEvent *event) override;
};

// Paints one price row: flag and country, currency, factor, calculated
// amount, the override field with its reset button, source year and the
// Apple validation badge; odd rows striped. Clicks on the field edit it, on
// the reset button reset the override, on a badge that needs validation ask
// for the App Store Connect setup.
class LocalizedPriceRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit LocalizedPriceRowDelegate(QObject *parent = nullptr);

    // Where the parts of a cell lie.
    static QRect overrideFieldRect(const QRect &cell, bool hasReset);
    static QRect resetButtonRect(const QRect &cell);
    static QRect badgeRect(const QRect &cell, const LocalizedPrice &price);
    // Whether the badge's title fits beside its symbol in `cell`.
    static bool badgeTitleFits(const QRect &cell, const LocalizedPrice &price);
    // The part of a row's cell its content lies in: a row whose override is
    // refused is taller, its line in the room below.
    static QRect rowPart(const QRect &cell);
    // After the view let a field go: one left by Tab or a click elsewhere
    // asks for its text to be stored.
    void leave(QWidget *editor);
    // Leaves a field as Tab would, storing what it holds when that is taken.
    void submit(QWidget *editor);
    // The text an amount cell paints for `price` (the Final Price field shows
    // `typed`, or its placeholder when empty): whole when it fits, else with "…".
    static QString amountShown(const QRect &cell, int column, const LocalizedPrice &price, const QString &typed);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

protected:
    bool eventFilter(QObject *object, QEvent *event) override;

signals:
    // Return pressed in a row's override field on a price that is taken.
    void commitRequested(const QUuid &priceID, const QString &text);
    // A row's override field left other than by Return or Escape.
    void leaveRequested(const QUuid &priceID, const QString &text);
    // A row's override field opened.
    void fieldOpened(class QLineEdit *field, const QUuid &priceID);
    // Why the text of a row's override field is not taken, said while it is
    // typed (a value too high) or on Return; empty once nothing is refused.
    void refusalChanged(const QUuid &priceID, const QString &refusal);
    void resetRequested(const QUuid &priceID);
    void configureRequested(const QUuid &priceID);
    void editRequested(const QModelIndex &index);
};

// The table itself: fixed column widths (the last takes the rest), 36-point
// rows, no selection or grid. By keys it is one stop of the Tab chain: the
// arrows move between its rows, Return, F2, Space or typing open the current
// row's Final Price field, whose ring the row shows while the table has the
// keys.
class PricingTableView : public QTableView {
    Q_OBJECT
public:
    explicit PricingTableView(QWidget *parent = nullptr);

    PricingTableModel *priceModel() const { return m_model; }
    LocalizedPriceRowDelegate *rowDelegate() const { return m_delegate; }
    // Opens the override field of a price's row; gives the field.
    class QLineEdit *editOverride(const QUuid &priceID);
    // The focus on to the next control (or back to the one before) from the
    // table or a field in it, as Tab and Shift+Tab move it.
    void leaveByKeys(bool forward);
    // The narrowest "Apple Status" column.
    static int statusMinimumWidth();
    // The override field's line, in room its row makes under it: why its
    // text is not taken. An empty refusal hides it.
    void sayOverrideRefusal(const QUuid &priceID, const QString &refusal);
    QString overrideRefusal() const;
    QWidget *overrideRefusalLine() const { return m_refusalLine; }
    // Why an open override field's text is not taken, as its line says it
    // ("France: Enter a valid EUR price."); none when it is.
    std::optional<QString> refusalOf(const QWidget *editor) const;
    // The line under a row whose change waits: the store's sentence.
    static QString waitingLine();
    // Where that line lies, in the viewport; empty for a row that does not wait.
    QRect waitingLineRect(int row) const;

protected:
    void updateGeometries() override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    // A field whose text is not a price it takes stays open with its line,
    // however it is left; only Escape gives the text up.
    void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    // Under each row whose change waits, the line that says so.
    void paintWaitingLines();
    void applyTheme();
    void fitColumns();
    void placeRefusalLine();
    // The narrowest the column goes when the window is too narrow for whole
    // badges.
    int statusNarrowestWidth() const;

    PricingTableModel *m_model;
    LocalizedPriceRowDelegate *m_delegate;
    class QFrame *m_refusalLine = nullptr;
    class ThemedLabel *m_refusalText = nullptr;
    QUuid m_refusalPriceID;
    // The row made taller for the line, and by how much.
    int m_grownRow = -1;
    // Rows were made taller for waiting lines.
    bool m_waitingRowsGrown = false;
};

} // namespace obrel
