/*
 * Tests the keyword CSV export through its widgets, from ticked columns and a chosen app to the
 * bytes in the saved file. The first and last tests build the sheet alone with a callback in place
 * of the export; the others open it from the settings view, where Continue leads on to a file
 * choice and a write. Answers for those dialogs are queued in ModalSeam before the click that
 * needs them, and waitUntil then holds the test until the outcome shows. Tests that check the
 * suggested file name set the clock first, because the name carries a date.
 */
#include "FullDisk.h"
#include "SettingsTestSupport.h"

#include "Settings/AppSettingsView.h"
#include "Settings/KeywordExportConfigurationView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScrollArea>
#include <QScrollBar>
#include <QScreen>
#include <QToolTip>

using namespace obrel;
using namespace obrel::test;

namespace {

// Matches a box by its visible text, which must equal the column's raw value. Gives null when no
// box matches, so a caller can assert on it.
QCheckBox *columnBox(QWidget *sheet, KeywordCSVColumn column)
{
    for (QCheckBox *box : sheet->findChildren<QCheckBox *>()) {
        if (box->text() == rawValue(column)) {
            return box;
        }
    }
    return nullptr;
}

QString counter(QWidget *sheet)
{
    return sheet->findChild<QLabel *>(QStringLiteral("columnCounter"))->text();
}

} // namespace

class KeywordExportTest : public SettingsTest {};

TEST_F(KeywordExportTest, TheSheetPassesTheTickedColumnsInDeclarationOrder)
{
    const TrackedApp app = addRealApp(555, QStringLiteral("Focus"));
    // Each callback adds one entry, so the list's size also counts how often the sheet exported.
    QList<std::pair<std::optional<QUuid>, QList<KeywordCSVColumn>>> exports;
    auto record = [&exports](std::optional<QUuid> appID, QList<KeywordCSVColumn> columns) {
        exports.append({appID, columns});
    };

    KeywordExportConfigurationView sheet({app}, record);
    sheet.show();
    EXPECT_EQ(counter(&sheet), QStringLiteral("17 of 17 columns selected"));
    EXPECT_EQ(sheet.findChild<QComboBox *>()->currentText(), QStringLiteral("All Apps"));
    screenshot(&sheet, "export-sheet");
    // Fetched once and kept, so the check after Clear and the later press act on the same button.
    QAbstractButton *continueButton = button(&sheet, QStringLiteral("Continue"));
    click(button(&sheet, QStringLiteral("Clear")));
    EXPECT_EQ(counter(&sheet), QStringLiteral("0 of 17 columns selected"));
    EXPECT_FALSE(continueButton->isEnabled());
    // Ticked with topApps first, yet the callback must receive app, notes, topApps: the order
    // comes from the enum and not from the clicks.
    for (KeywordCSVColumn column : {KeywordCSVColumn::topApps, KeywordCSVColumn::app, KeywordCSVColumn::notes}) {
        click(columnBox(&sheet, column));
    }
    EXPECT_EQ(counter(&sheet), QStringLiteral("3 of 17 columns selected"));
    // Index 0 is "All Apps", so index 1 is the only app given to the sheet.
    sheet.findChild<QComboBox *>()->setCurrentIndex(1);
    click(continueButton);
    // Fatal on a mismatch, since the next lines index the first entry.
    ASSERT_EQ(exports.size(), 1);
    EXPECT_EQ(exports[0].first, app.id);
    EXPECT_EQ(exports[0].second,
              (QList<KeywordCSVColumn>{KeywordCSVColumn::app, KeywordCSVColumn::notes, KeywordCSVColumn::topApps}));
    EXPECT_FALSE(sheet.isVisible());

    // A second sheet shares the recorder. Select All must bring back all 17 columns after Clear,
    // and Cancel must close the sheet without a callback, so the list stays at one entry.
    KeywordExportConfigurationView again({app}, record);
    again.show();
    click(button(&again, QStringLiteral("Clear")));
    click(button(&again, QStringLiteral("Select All")));
    EXPECT_EQ(counter(&again), QStringLiteral("17 of 17 columns selected"));
    click(button(&again, QStringLiteral("Cancel")));
    EXPECT_EQ(exports.size(), 1);
    EXPECT_FALSE(again.isVisible());
}

TEST_F(KeywordExportTest, TheSavedFileReadsBackAsCSV)
{
    // 23:30 on 10 December five hours behind UTC: the name carries the UTC day.
    clock.setNow(QDateTime(QDate(2026, 12, 10), QTime(23, 30), QTimeZone(-5 * 3600)));
    // The comma here and the quotes and line feed in the note below are the characters that force
    // a CSV field to be quoted.
    const TrackedApp app = addRealApp(555, QStringLiteral("Mine, Inc"));
    const QList<TrackedKeyword> keywords = addKeywordRows(app, {QStringLiteral("focus timer")});
    store().updateKeywordNotes(keywords.first().id, QStringLiteral("said \"hi\"\nthen left"));
    // The note was written through the store, so the model reloads before the view is built on it.
    run(model->reloadLibraryAsync());

    AppSettingsView view(model.get());
    view.show();
    click(button(&view, QStringLiteral("Export CSV")));
    KeywordExportConfigurationView *sheet = view.exportConfigurationView();
    ASSERT_NE(sheet, nullptr);
    // "All Apps" plus the one tracked app.
    ASSERT_EQ(sheet->findChild<QComboBox *>()->count(), 2);
    click(button(sheet, QStringLiteral("Clear")));
    for (KeywordCSVColumn column : {KeywordCSVColumn::app, KeywordCSVColumn::keyword, KeywordCSVColumn::notes}) {
        click(columnBox(sheet, column));
    }
    // Chosen without an extension; the file is then awaited under the same name with ".csv" added.
    const QString chosen = dir.filePath(QStringLiteral("keywords"));
    ModalSeam::answerNextFile(chosen);
    click(button(sheet, QStringLiteral("Continue")));
    const QString path = chosen + QStringLiteral(".csv");
    // The file's appearance ends the wait, so by then the view must already have left its
    // preparing state and enabled the button again.
    waitUntil([&] { return QFile::exists(path); });
    EXPECT_FALSE(view.isPreparingExport());
    EXPECT_TRUE(button(&view, QStringLiteral("Export CSV"))->isEnabled());
    ASSERT_EQ(ModalSeam::askedFiles().size(), 1);
    // 23:30 plus five hours is 04:30 on 11 December in UTC, hence the 11 in a name made on the
    // local 10th.
    EXPECT_EQ(ModalSeam::askedFiles().first().suggestedName, QStringLiteral("obrel-keywords-2026-12-11"));
    EXPECT_FALSE(model->errorMessage());

    // Python's csv module reads the file independently of the code that wrote it. Opening with
    // newline='' keeps the line breaks inside fields as written, while the raw bytes show the byte
    // order mark and line ends that text mode would hide.
    const PythonResult result = runPython(QStringLiteral(R"(
import csv, json, sys
raw = open(sys.argv[1], 'rb').read()
with open(sys.argv[1], newline='', encoding='utf-8') as f:
    rows = list(csv.reader(f))
print(json.dumps({'bom': raw.startswith(b'\xef\xbb\xbf'),
                  'lineEnds': raw.count(b'\r\n'),
                  'bareLineFeeds': raw.replace(b'\r\n', b'').count(b'\n'),
                  'endsWithCRLF': raw.endswith(b'\r\n'),
                  'rows': rows}))
)"),
                                          {}, {path});
    ASSERT_EQ(result.exitCode, 0) << result.errors.toStdString();
    const QJsonObject parsed = QJsonDocument::fromJson(result.output).object();
    EXPECT_FALSE(parsed.value(QStringLiteral("bom")).toBool());
    EXPECT_TRUE(parsed.value(QStringLiteral("endsWithCRLF")).toBool());
    // One header row and one keyword row, each closed by CRLF.
    EXPECT_EQ(parsed.value(QStringLiteral("lineEnds")).toInt(), 2);
    // The note's own line break stays inside its quoted field.
    EXPECT_EQ(parsed.value(QStringLiteral("bareLineFeeds")).toInt(), 1);
    // Inside the raw string the backslashes are JSON escapes, so the last field decodes to real
    // quotes and a line feed, just like the stored note.
    const QJsonArray expected = QJsonDocument::fromJson(R"([["App","Keyword","Notes"],
        ["Mine, Inc","focus timer","said \"hi\"\nthen left"]])").array();
    EXPECT_EQ(parsed.value(QStringLiteral("rows")).toArray(), expected);
}

TEST_F(KeywordExportTest, AFailedSaveIsShownAndNothingIsLeftBehind)
{
    AppSettingsView view(model.get());
    view.show();
    view.showExportConfiguration();
    // The parent folder does not exist, so the file cannot be created. Two answers are queued: the
    // path for the save and "OK" for the alert that follows.
    const QString chosen = dir.filePath(QStringLiteral("missing-folder/keywords.csv"));
    ModalSeam::answerNextFile(chosen);
    ModalSeam::answerNext(QStringLiteral("OK"));
    click(button(view.exportConfigurationView(), QStringLiteral("Continue")));
    // A failed save leaves no file to wait for, so the alert being asked is the signal.
    waitUntil([&] { return ModalSeam::askedQuestions().size() == 1; });
    EXPECT_EQ(ModalSeam::askedQuestions().first().title, QStringLiteral("Something went wrong"));
    EXPECT_FALSE(ModalSeam::askedQuestions().first().message.isEmpty());
    EXPECT_FALSE(QFile::exists(chosen));
    // With no apps the file would have held the header row alone.
    EXPECT_TRUE(view.exportDocument().csv.startsWith(QStringLiteral("App,App Kind,")));
    // The sheet was left untouched, so every column is exported, and the text ends right after the
    // last heading and its CRLF.
    EXPECT_TRUE(view.exportDocument().csv.endsWith(QStringLiteral("Top Apps\r\n")));
}

// An export over an earlier one on a full disk: the earlier file stays whole
// and the window's alert shows the failure.
TEST_F(KeywordExportTest, AFullDiskKeepsTheEarlierExportAndShowsTheFailure)
{
    const QString chosen = dir.filePath(QStringLiteral("keywords.csv"));
    // A shorter header than the full export writes, so finding these exact bytes later proves the
    // file was not replaced.
    const QByteArray earlier("App,Keyword\r\nFocus,timer\r\n");
    {
        QFile file(chosen);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(earlier);
    }
    AppSettingsView view(model.get());
    view.show();
    view.showExportConfiguration();
    ModalSeam::answerNextFile(chosen);
    ModalSeam::answerNext(QStringLiteral("OK"));
    {
        // Covers the wait as well as the click, so a save that is still running when the click
        // returns also meets the full disk. The block ends before the file is read back.
        FullDisk disk;
        ASSERT_TRUE(disk.isActive());
        click(button(view.exportConfigurationView(), QStringLiteral("Continue")));
        waitUntil([&] { return ModalSeam::askedQuestions().size() == 1; });
    }
    const ModalQuestion alert = ModalSeam::askedQuestions().first();
    EXPECT_EQ(alert.title, QStringLiteral("Something went wrong"));
    EXPECT_FALSE(alert.message.isEmpty());
    QFile file(chosen);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), earlier);
    // A leftover partial file whose name starts like the target's would appear as a second entry.
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("keywords*")}, QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("keywords.csv")});
}

// The real save panel: a typed name gets ".csv" before the panel checks for a
// file to replace, so an existing export is never overwritten unasked.
TEST_F(KeywordExportTest, TheSavePanelAddsTheExtensionItself)
{
    clock.setNow(QDateTime(QDate(2026, 12, 10), QTime(23, 30), QTimeZone(-5 * 3600)));
    AppSettingsView view(model.get());
    view.show();
    view.showExportConfiguration();
    click(button(view.exportConfigurationView(), QStringLiteral("Continue")));
    // No file answer is queued here, so a real dialog opens as a descendant of the view. The
    // pointer is set inside the wait and stays null if none appears.
    QFileDialog *panel = nullptr;
    waitUntil([&] {
        panel = view.findChild<QFileDialog *>();
        return panel && panel->isVisible();
    });
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(panel->defaultSuffix(), QStringLiteral("csv"));
    // The suggested name, with the extension the panel itself adds.
    EXPECT_TRUE(panel->selectedFiles().value(0).endsWith(QStringLiteral("/obrel-keywords-2026-12-11.csv")));
    panel->reject();
    // Rejecting must also delete the panel, not merely hide it.
    waitUntil([&] { return !view.findChild<QFileDialog *>(); });
}

// However long an app's name, the sheet keeps both columns of check boxes and
// its buttons in sight, and the picker reads the name whole in its tool tip.
TEST_F(KeywordExportTest, ALongAppNameKeepsEveryColumnInSight)
{
    // A fixed theme and font size keep the measured widths independent of earlier tests.
    Theme::shared().apply(QStringLiteral("light"), 13);
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    for (const int length : {200, 10000}) {
        SCOPED_TRACE(length);
        QString name;
        // Eleven characters a turn: 19 turns make 209, cut to 200. The trim drops a space if the
        // cut lands on one.
        while (name.size() < length) {
            name += QStringLiteral("Calm Focus ");
        }
        name = name.left(length).trimmed();
        // Both rounds share one fixture, so each app gets its own number: 800, then 10600.
        const TrackedApp app = addRealApp(600 + length, name);
        KeywordExportConfigurationView sheet({app}, [](std::optional<QUuid>, QList<KeywordCSVColumn>) {});
        sheet.move(room.topLeft());
        sheet.show();
        auto *picker = sheet.findChild<QComboBox *>();
        picker->setCurrentIndex(1);
        drainEvents();
        EXPECT_TRUE(room.contains(sheet.frameGeometry()));
        auto *scroll = sheet.findChild<QScrollArea *>();
        ASSERT_NE(scroll, nullptr);
        EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
        const QRect seen = scroll->viewport()->rect();
        for (KeywordCSVColumn column : EnumCases<KeywordCSVColumn>::values) {
            QCheckBox *box = columnBox(&sheet, column);
            ASSERT_NE(box, nullptr);
            // Mapped into the viewport's coordinates, so the box can be compared with the visible
            // rectangle.
            const QRect at(box->mapTo(scroll->viewport(), QPoint(0, 0)), box->size());
            // Across, every box is in sight; down, the area scrolls.
            EXPECT_GE(at.left(), seen.left()) << rawValue(column).toStdString();
            EXPECT_LE(at.right(), seen.right()) << rawValue(column).toStdString();
        }
        for (const QString &title : {QStringLiteral("Cancel"), QStringLiteral("Continue")}) {
            QAbstractButton *footerButton = button(&sheet, title);
            ASSERT_NE(footerButton, nullptr);
            EXPECT_TRUE(sheet.rect().contains(QRect(footerButton->mapTo(&sheet, QPoint(0, 0)), footerButton->size())));
        }
        EXPECT_LE(picker->mapTo(&sheet, QPoint(picker->width(), 0)).x(), sheet.width());
        const auto tip = toolTipAt(picker, picker->rect().center());
        if (length == 200) {
            EXPECT_EQ(tip.text, name);
        } else {
            // The longer name may be cut with an ellipsis (U+2026). Without that character and any
            // space before it, the rest must be a true beginning of the name.
            ASSERT_TRUE(tip.text.endsWith(QChar(0x2026)));
            EXPECT_TRUE(name.startsWith(tip.text.chopped(1).trimmed()));
        }
        EXPECT_TRUE(room.contains(tip.geometry));
        // Hidden so that the next round cannot read this round's tip.
        QToolTip::hideText();
        screenshot(&sheet, length == 200 ? "export-sheet-name-200" : "export-sheet-name-10000");
    }
}
