#pragma once

#include "AppModel/KeywordCSVColumn.h"
#include "Model/TrackedApp.h"

#include <QDialog>
#include <QList>
#include <QSet>
#include <QUuid>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace obrel {

// The sheet in which the user picks one app or all apps and the columns of a
// keyword export. Every presentation starts from "All Apps" with all columns.
class KeywordExportConfigurationView : public QDialog {
    Q_OBJECT
public:
    // Called once on Continue with the app (none for all apps) and the ticked
    // columns in declaration order, after the sheet was asked to close.
    using ExportAction = std::function<void(std::optional<QUuid>, QList<KeywordCSVColumn>)>;

    KeywordExportConfigurationView(QList<TrackedApp> apps, ExportAction onExport, QWidget *parent = nullptr);

    std::optional<QUuid> selectedAppID() const;
    QSet<KeywordCSVColumn> selectedColumns() const { return m_selectedColumns; }

private:
    void setSelectedColumns(QSet<KeywordCSVColumn> columns);
    void refresh();
    void continueExport();

    QList<TrackedApp> m_apps;
    ExportAction m_onExport;
    QSet<KeywordCSVColumn> m_selectedColumns;

    QComboBox *m_appPicker = nullptr;
    QList<QPair<KeywordCSVColumn, QCheckBox *>> m_checkBoxes;
    QLabel *m_counter = nullptr;
    QPushButton *m_continueButton = nullptr;
};

} // namespace obrel
