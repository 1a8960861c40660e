#pragma once

#include <QDialog>
#include <QSet>
#include <QStringList>

class QLabel;
class QLineEdit;
class QCheckBox;
class QScrollArea;
class QVBoxLayout;
class QPushButton;

namespace obrel {

// The sheet in which the user ticks the languages to add to an App Store page.
// It creates nothing: "Translate & Add" closes it and hands on the ticked codes.
class LocalePicker : public QDialog {
    Q_OBJECT
public:
    explicit LocalePicker(QSet<QString> existing, QWidget *parent = nullptr);

    // The codes of the rows offered now, in table order.
    QStringList availableLocales() const;
    const QSet<QString> &selected() const { return m_selected; }

    QLineEdit *searchField() const { return m_search; }
    // The check box of an offered code; null when the row is not offered.
    QCheckBox *checkBox(const QString &code) const;
    QPushButton *addButton() const { return m_add; }
    QLabel *countLabel() const { return m_count; }

Q_SIGNALS:
    // The ticked codes sorted by code; sent once, after the sheet was closed.
    void localesAdded(const QStringList &codes);

private:
    void rebuildList();
    void updateFooter();
    void translateAndAdd();

    QSet<QString> m_existing;
    QSet<QString> m_selected;
    QLineEdit *m_search = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_rows = nullptr;
    QVBoxLayout *m_rowLayout = nullptr;
    QLabel *m_count = nullptr;
    QPushButton *m_add = nullptr;
};

} // namespace obrel
