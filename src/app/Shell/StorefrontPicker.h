#pragma once

#include "Model/Storefront.h"
#include "Widgets/PopoverFrame.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QPushButton>

class QLineEdit;
class QListView;

namespace obrel {

// The storefronts whose name or code contains `search` (case ignored), in
// list order; all of them for an empty search (which is not trimmed).
QList<Storefront> filteredStorefronts(const QString &search);

// The rows of the storefront popover.
class StorefrontListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { storefrontCodeRole = Qt::UserRole + 1, selectedRole };
    using QAbstractListModel::QAbstractListModel;

    void setStorefronts(QList<Storefront> storefronts);
    void setSelection(const Storefront &selection);
    const QList<Storefront> &storefronts() const { return m_storefronts; }
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QList<Storefront> m_storefronts;
    Storefront m_selection;
};

// A compact button showing the chosen storefront as flag and code; a click
// opens a popover with a filter field and the list of storefronts, in which
// one click chooses a storefront and closes the popover.
class StorefrontPicker : public QPushButton {
    Q_OBJECT
public:
    explicit StorefrontPicker(const Storefront &selection, QWidget *parent = nullptr);
    ~StorefrontPicker() override;

    const Storefront &selection() const { return m_selection; }
    void setSelection(const Storefront &storefront);

    bool isPopoverOpen() const;
    PopoverFrame *popover() const { return m_popover; }
    QLineEdit *searchField() const { return m_search; }
    QListView *list() const { return m_list; }
    StorefrontListModel *listModel() const { return m_rows; }
    // Chooses the row's storefront and closes the popover.
    void chooseRow(int row);

signals:
    void selectionChanged(const Storefront &storefront);

protected:
    // Down, Up and Return in the filter field or the list move through the
    // rows and choose one, as a click does.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setCurrentRow(int row);
    void togglePopover();
    void buildPopover();
    void updateButton();

    Storefront m_selection;
    QPointer<PopoverFrame> m_popover;
    QLineEdit *m_search = nullptr;
    QListView *m_list = nullptr;
    StorefrontListModel *m_rows = nullptr;
    QString m_searchText;
};

} // namespace obrel
