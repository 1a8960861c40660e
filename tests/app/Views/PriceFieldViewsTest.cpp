// The price fields in the real main window, the US base price and a
// country's override: a price is judged by its value, never by its width;
// a refusal is said on the field's line, no alert taking the keys; the
// field shows what it holds whole.
#include "PricingWindowFixture.h"
#include "PaintedContrast.h"
#include "PaintedText.h"
#include "ViewCheck.h"

#include "Pricing/PriceLocalizeView.h"
#include "Pricing/PricingRules.h"
#include "Shell/MainWindow.h"
#include "Widgets/ThemedLabel.h"

#include <SQLiteCpp/Database.h>

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>

using namespace obrel;
using namespace obrel::test;
using namespace Qt::StringLiterals;

namespace {

// Drives the pricing view in the real main window with keys and clipboard, then compares what the
// fields hold, what their refusal lines say and where the widgets lie. The first test takes the
// base price field through tabbing, typing and pasting; the second adds a country's override and
// reads the database file; the third watches the layout while a price is refused. The cases of a
// test share one window and one model, so each begins by putting the price back, and settleAll()
// comes between an action and its reading.
class PriceFieldViewsTest : public PricingWindowTest {};

// Where each widget of the header lies, in the window.
QMap<QString, QRect> placesIn(QWidget *header)
{
    // The key joins class name and address, so two widgets of one class keep separate entries.
    // Hidden widgets are left out: comparing two of these maps therefore also fails when a widget
    // appears or vanishes in between, not only when one moves or changes size. The addresses match
    // only while the same widgets live on.
    QMap<QString, QRect> places;
    for (QWidget *widget : header->findChildren<QWidget *>()) {
        if (widget->isVisible()) {
            places.insert(QString::fromLatin1(widget->metaObject()->className()) + u'#'
                              + QString::number(quintptr(widget), 16),
                          QRect(widget->mapTo(header->window(), QPoint(0, 0)), widget->size()));
        }
    }
    return places;
}

} // namespace

// Takes one base price field through four entries at the window's smallest size, checking it while
// it has the focus and again after Tab. The two long entries are refused and 10000.00 is not, so
// the limit itself is still a price that may be entered, and its eight characters matter no more
// than its value.
TEST_F(PriceFieldViewsTest, TheBasePriceFieldShowsTheWholeNumberOrRefusesIt)
{
    enum class Entry { tabThrough, typed, pasted };
    const struct {
        const char *state;
        Entry entry;
        const char *text;
        const char *shown;     // the field once left
        bool refused;          // the highest price said on the line while typed
    } cases[] = {
        {"unchanged, tabbed through", Entry::tabThrough, "", "9.99", false},
        {"twelve digits typed", Entry::typed, "123456789012", "123456789012", true},
        {"the highest price with cents typed", Entry::typed, "10000.00", "10000.00", false},
        {"twelve digits pasted", Entry::pasted, "123456789012", "123456789012", true},
    };
    // A fatal assertion inside a helper returns from that helper alone; this wrapper ends the test
    // too, before it uses a model or window that was not set up.
    ASSERT_NO_FATAL_FAILURE(linkAndShowPricing());
    run(model->recalculatePricingPlanAsync(dec("9.99")));
    // Setting up may leave an error behind; cleared here, any error found in the loop comes from
    // the entry under test.
    model->clearErrorMessage();
    openWindow();
    window->resize(minimumWindowSize);
    window->activateWindow();
    // A widget has the keyboard focus only in the active window, so the hasFocus() checks and the
    // Tab below mean nothing before this succeeds.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), int(hungAfter.count())));
    settleAll();
    auto *view = window->findChild<PriceLocalizeView *>();
    ASSERT_NE(view, nullptr);
    QLineEdit *field = view->basePriceField();
    QWidget *header = field->parentWidget()->parentWidget();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.state);
        // The cases share the field, and a refused text is still in it when the next case starts.
        // Without this, the places and the picture taken below would be those of the case before.
        view->setBasePrice(u"9.99"_s);
        settleAll();
        const QMap<QString, QRect> before = placesIn(header);
        // Taken before the field gets the focus, to compare after Tab has left it: a selection,
        // cursor or focus frame still painted would make the two pictures differ.
        const QImage box = field->parentWidget()->grab().toImage();
        field->setFocus(Qt::TabFocusReason);
        // The selected 9.99 is replaced by the first key or by the paste; unselected, it would be
        // mixed with the new digits. The case that only tabs through must leave the field's
        // contents alone.
        if (c.entry != Entry::tabThrough) {
            field->selectAll();
        }
        if (c.entry == Entry::typed) {
            QTest::keyClicks(field, QString::fromLatin1(c.text));
        } else if (c.entry == Entry::pasted) {
            // A paste reaches the field as one change, while keyClicks sends one key after
            // another, so the same twelve digits are judged both at once and as they grow.
            QGuiApplication::clipboard()->setText(QString::fromLatin1(c.text));
            QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
        }
        settleAll();
        // Checked before Tab, so the refusal has to come while the text is being entered. An
        // accepted entry expects an empty string, which is no refusal at all.
        EXPECT_EQ(view->basePriceRefusal(), c.refused ? u"US base price: "_s + basePriceLimitMessage() : QString())
            << "the refusal names the highest price";
        EXPECT_FALSE(model->errorMessage().has_value());
        EXPECT_TRUE(ModalSeam::openMessageBoxes().isEmpty());
        if (c.entry != Entry::tabThrough) {
            EXPECT_EQ(field->text(), QString::fromLatin1(c.text)) << "the typed text is kept while typed";
        }
        ASSERT_TRUE(field->hasFocus());
        QTest::keyClick(field, Qt::Key_Tab);
        settleAll();
        ASSERT_FALSE(field->hasFocus());
        EXPECT_EQ(field->text(), QString::fromLatin1(c.shown));
        EXPECT_EQ(placesIn(header), before) << "leaving the field moves the header";
        if (c.entry == Entry::tabThrough) {
            EXPECT_TRUE(field->parentWidget()->grab().toImage() == box) << "a Tab through the field changes it";
        }
        // A refused text stays as typed, its line saying why, until it is
        // corrected: wider than any price the field takes, its tool tip reads it.
        EXPECT_EQ(view->basePriceRefusal(), c.refused ? u"US base price: "_s + basePriceLimitMessage() : QString());
        if (c.refused) {
            EXPECT_EQ(field->toolTip(), QString::fromLatin1(c.text));
            continue;
        }
        for (const ViewFinding &finding : auditHeldValues(window.get(), {{field, QString::fromLatin1(c.shown)}})) {
            ADD_FAILURE() << finding.widget.toStdString() << ": " << finding.problem.toStdString();
        }
    }
    // The last case leaves the refused 123456789012 in the field. The check of the whole view is
    // told that the field holds 9.99, so that price must be back first.
    view->setBasePrice(u"9.99"_s);
    settleAll();
    checkView(window.get(), u"price mode"_s, u"base price field left"_s, {{field, u"9.99"_s}});
}

namespace {

// What the store holds on disk, read apart from the model.
QString storedOn(const QString &file, const char *query, const QString &argument)
{
    // A second, read-only connection sees only what has been committed to the file, so a price
    // changed in the model but not yet saved is not mistaken for a stored one. The value comes
    // back as text and is compared as text.
    SQLite::Database reader(file.toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement statement(reader, query);
    statement.bind(1, argument.toStdString());
    // No matching row and an SQL NULL both give a null QString, which compares equal to an empty
    // one. That is how a case says that no override is stored; it cannot tell a missing row from
    // an empty price.
    if (!statement.executeStep() || statement.getColumn(0).isNull()) {
        return {};
    }
    return QString::fromStdString(statement.getColumn(0).getString());
}

} // namespace

// Each price field, too high, with many decimals and holding a wide stored
// price: what it shows, its line, that no alert takes the keys, and what is
// stored.
TEST_F(PriceFieldViewsTest, EachPriceFieldJudgesByValue)
{
    enum class Field { base, override };
    // The limit in euros follows from the one in dollars: 7,500 for 10,000 USD is a rate of 0.75,
    // so this text holds only while the test's rates give Germany that rate.
    const QString highestEuros = u"Germany: Enter a EUR price no higher than 7,500, the purchasing-power equal of "
                                 u"10,000 USD (obrel\u2019s own limit until prices are validated with App Store "
                                 u"Connect)."_s;
    // A null `stored` means that the case starts from the base price 9.99 and no override.
    // `onDisk` is what the file holds at the end: a refused 1234567 leaves the earlier 9.99 there.
    // The wide stored prices expect no line even above the limit, as with 123456789.99, since they
    // are only shown and not typed.
    const struct {
        const char *state;
        Field field;
        const char *stored;  // put there by an earlier session
        const char *typed;
        bool returnPressed;
        const char *shown;
        QString line;
        const char *onDisk;
    } cases[] = {
        {"base price too high", Field::base, nullptr, "1234567", true, "1234567",
         u"US base price: "_s + basePriceLimitMessage(), "9.99"},
        {"base price with many decimals", Field::base, nullptr, "0.0000001", true, "0.0000001", {}, "0.0000001"},
        {"base price stored wide", Field::base, "123456789.99", "", false, "123456789.99", {}, "123456789.99"},
        {"override too high", Field::override, nullptr, "999999999999", true, "999999999999", highestEuros, ""},
        {"override with many decimals", Field::override, nullptr, "4.0000001", true, "4.0000001", {}, "4.0000001"},
        {"override stored wide", Field::override, "123456.123456", "", false, "123456.123456", {}, "123456.123456"},
    };
    ASSERT_NO_FATAL_FAILURE(linkAndShowPricing());
    auto *view = openActivePricing();
    ASSERT_NE(view, nullptr);
    PricingTableView *table = view->priceTable();
    // QUuid writes its text in braces by default; the queries below match target_id against the
    // form without them, and the other form would find no row.
    const QString target = model->selectedPricingTargetID()->toString(QUuid::WithoutBraces);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.state);
        // Both prices are set for every case, whichever field it tests. An override case gets the
        // base 9.99, and a base case gets its override cleared, so nothing stored by one case,
        // such as 4.0000001, reaches the next.
        run(model->recalculatePricingPlanAsync(dec(c.field == Field::base && c.stored ? c.stored : "9.99")));
        // Looked up after the recalculation and inside the loop, so that the id is that of the row
        // in the plan this case works on.
        const QUuid germany = row("DEU").id;
        run(model->setOverridePriceAsync(germany, c.field == Field::override && c.stored
                                                      ? std::optional(dec(c.stored))
                                                      : std::nullopt));
        model->clearErrorMessage();
        settleAll();
        // An accepted override closes its field. The guarded pointer becomes null if the widget is
        // deleted, which is why the later uses test it before asking whether it is visible.
        QPointer<QLineEdit> field;
        if (c.field == Field::base) {
            field = view->basePriceField();
            field->setFocus(Qt::TabFocusReason);
        } else {
            field = table->editOverride(germany);
        }
        ASSERT_NE(field, nullptr);
        settleAll();
        ASSERT_TRUE(field->hasFocus());
        // Reads the first character, so an empty text skips the typing. Unlike `stored`, `typed`
        // must never be null here.
        if (*c.typed) {
            field->selectAll();
            QTest::keyClicks(field, QString::fromLatin1(c.typed));
            settleAll();
            // A value too high is said while it is typed.
            EXPECT_EQ(c.field == Field::base ? view->basePriceRefusal() : table->overrideRefusal(), c.line);
        }
        if (c.returnPressed) {
            QTest::keyClick(field, Qt::Key_Return);
        }
        settleAll();
        EXPECT_TRUE(ModalSeam::openMessageBoxes().isEmpty()) << "an alert was opened";
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_FALSE(model->errorMessage().has_value());
        const QString line = c.field == Field::base ? view->basePriceRefusal() : table->overrideRefusal();
        EXPECT_EQ(line, c.line);
        // An override taken closes its field.
        const bool committed = c.field == Field::override && c.returnPressed && c.line.isEmpty();
        const QString shown = QString::fromLatin1(c.shown);
        QList<HeldValue> held;
        if (committed) {
            EXPECT_FALSE(field && field->isVisible());
        } else {
            ASSERT_TRUE(field);
            EXPECT_EQ(field->text(), shown);
            if (field->fontMetrics().horizontalAdvance(field->text()) > field->contentsRect().width() - 4) {
                // The base price field keeps its width: a price wider scrolls
                // inside it, read whole in its tool tip.
                EXPECT_EQ(c.field, Field::base) << "an override field shows its price whole";
                EXPECT_EQ(field->toolTip(), shown);
            }
            // The next keys still reach the field.
            ASSERT_TRUE(field->hasFocus());
            // End drops a selection and puts the cursor last; with the text still selected, the 5
            // would replace it all. Backspace then takes the 5 out again, so the checks further
            // down meet the text unchanged.
            QTest::keyClick(field, Qt::Key_End);
            QTest::keyClick(field, Qt::Key_5);
            EXPECT_EQ(field->text(), shown + u'5');
            QTest::keyClick(field, Qt::Key_Backspace);
            EXPECT_EQ(field->text(), shown);
            held.append(HeldValue{field.data(), shown});
        }
        // An override not refused is read in its row, the field closed: whole.
        if (c.field == Field::override && c.line.isEmpty()) {
            if (field && field->isVisible()) {
                // Reached by the override that was stored wide: its field was opened but Return
                // was not pressed. Once Escape has closed it, the entry in `held` names a field no
                // longer shown, so it is dropped and the table cell takes its place.
                QTest::keyClick(field, Qt::Key_Escape);
                settleAll();
                held.clear();
            }
            const int at = table->priceModel()->rowOf(germany);
            const QModelIndex cell = table->priceModel()->index(at, PricingTableModel::finalPrice);
            EXPECT_EQ(LocalizedPriceRowDelegate::amountShown(table->visualRect(cell), PricingTableModel::finalPrice,
                                                             table->priceModel()->price(at), cell.data().toString()),
                      shown);
            // The price is painted by the table and has no widget of its own, so the viewport
            // stands for it, with a function that gives the cell's rectangle when asked instead of
            // one fixed now.
            held.append({table->viewport(), shown, [table, cell] { return table->visualRect(cell); }});
        }
        settleAll();
        // Every row's Final Price, typed or in its placeholder, reads whole.
        for (int at = 0; at < table->priceModel()->rowCount(); ++at) {
            const LocalizedPrice &price = table->priceModel()->price(at);
            const QModelIndex cell = table->priceModel()->index(at, PricingTableModel::finalPrice);
            const QString typed = cell.data().toString();
            // amountShown is given the cell's real rectangle, so a column too narrow for an amount
            // shows up as a difference from the full text. A row without an override is compared
            // with its placeholder instead.
            EXPECT_EQ(LocalizedPriceRowDelegate::amountShown(table->visualRect(cell), PricingTableModel::finalPrice,
                                                             price, typed),
                      typed.isEmpty() ? LocalizedPriceRow::overridePlaceholder(price) : typed);
        }
        const QString onDisk =
            c.field == Field::base
                ? storedOn(modelFile(), "SELECT base_price_usd FROM target_pricing_plans WHERE target_id = ?", target)
                : storedOn(modelFile(),
                           "SELECT p.override_price FROM target_localized_prices p JOIN target_pricing_plans t "
                           "ON t.id = p.plan_id WHERE p.apple_territory_id = 'DEU' AND t.target_id = ?",
                           target);
        EXPECT_EQ(onDisk, QString::fromLatin1(c.onDisk));
        if (c.line.isEmpty()) {
            checkView(window.get(), u"price mode"_s, QString::fromLatin1(c.state), held);
        } else {
            // The reading of the whole view would move the focus on, and a
            // refused price gives way once left: read in place, both schemes.
            for (const char *scheme : {"light", "dark"}) {
                Theme::shared().apply(QString::fromLatin1(scheme), 13);
                settleAll();
                const QImage image = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
                // Read once, straight after the picture and with no events handled in between, so
                // that the three audits judge the same layout and the contrast is measured where
                // the texts were painted.
                const QList<PaintedText> texts = readPaintedTexts(window.get());
                QList<ViewFinding> findings = auditHeldValues(window.get(), held, texts);
                findings += auditPaintedTexts(window.get(), texts);
                findings += auditPaintedContrast(window.get(), image, texts);
                for (const ViewFinding &finding : findings) {
                    ADD_FAILURE() << scheme << ": " << finding.widget.toStdString() << ": "
                                  << finding.problem.toStdString();
                }
                // The state and scheme keep the files apart: "base price too high" in light
                // becomes price-field-base-price-too-high-light.
                QByteArray name = QByteArray("price-field-") + c.state + '-' + scheme;
                name.replace(' ', '-');
                screenshot(window.get(), name.constData());
                EXPECT_TRUE(field && field->hasFocus());
            }
            Theme::shared().apply(u"light"_s, 13);
            settleAll();
        }
        // Left, a refused price gives way to the one held.
        if (field && field->isVisible()) {
            view->searchField()->setFocus(Qt::TabFocusReason);
            settleAll();
        }
    }
}

namespace {

// Where the parts of the price header, and what is under it, lie in the window.
QMap<QString, QRect> headerPlaces(PriceLocalizeView *view)
{
    QWidget *window = view->window();
    // Mapped to the window and not to the parent, so that a part also counts as moved when one of
    // its containers moves.
    const auto place = [window](const QWidget *widget) {
        return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
    };
    QMap<QString, QRect> places;
    places.insert(u"pane"_s, place(view));
    places.insert(u"target menu"_s, place(view->targetMenuButton()));
    places.insert(u"price box"_s, place(view->basePriceField()->parentWidget()));
    places.insert(u"price field"_s, place(view->basePriceField()));
    places.insert(u"Generate"_s, place(view->planButton()));
    places.insert(u"Publish"_s, place(view->publishButton()));
    places.insert(u"summary"_s, place(view->summaryCards().constFirst()));
    places.insert(u"table"_s, place(view->priceTable()));
    // These two labels are found by their text. One that is absent simply gets no entry, so the
    // caller has to check that both keys are there.
    for (auto *label : view->findChildren<ThemedLabel *>()) {
        if (label->text() == u"USD"_s || label->text() == u"App Price"_s) {
            places.insert(label->text(), place(label));
        }
    }
    return places;
}

} // namespace

// The price header stays where it is whatever is typed: the base price's
// refusal takes a line kept for it, the field keeps its width and scrolls
// its text, the target menu reads whole beside it; an override's refusal
// makes room under its row and covers no other.
TEST_F(PriceFieldViewsTest, ThePriceHeaderStaysStill)
{
    enum class Entry { typedTooHigh, pastedDigits, overrideTooHigh };
    const struct {
        const char *state;
        Entry entry;
    } cases[] = {
        {"base price refused while typed", Entry::typedTooHigh},
        {"10000 digits pasted", Entry::pastedDigits},
        {"override refused while typed", Entry::overrideTooHigh},
    };
    ASSERT_NO_FATAL_FAILURE(linkAndShowPricing());
    run(model->recalculatePricingPlanAsync(dec("9.99")));
    model->clearErrorMessage();
    auto *view = openActivePricing();
    ASSERT_NE(view, nullptr);
    QLineEdit *field = view->basePriceField();
    PricingTableView *table = view->priceTable();
    // Three cases at two sizes make six runs in one window, so each run has to leave the fields as
    // it found them.
    for (const QSize &size : {defaultWindowSize, minimumWindowSize}) {
        window->resize(size);
        settleAll();
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << c.state << " at " << size.width() << "x" << size.height());
            view->setBasePrice(u"9.99"_s);
            // With the focus outside the price fields, the places recorded next are those at rest;
            // they serve both for the comparison during the refusal and for the one after it.
            view->searchField()->setFocus(Qt::TabFocusReason);
            settleAll();
            const QMap<QString, QRect> before = headerPlaces(view);
            ASSERT_TRUE(before.contains(u"USD"_s) && before.contains(u"App Price"_s));
            const QUuid germany = row("DEU").id;
            QPointer<QLineEdit> override;
            switch (c.entry) {
            case Entry::typedTooHigh:
                field->setFocus(Qt::TabFocusReason);
                field->selectAll();
                QTest::keyClicks(field, u"123456789012"_s);
                break;
            case Entry::pastedDigits:
                field->setFocus(Qt::TabFocusReason);
                field->selectAll();
                // Ten thousand digits are far wider than any field here: a field or header that
                // grew with its text would break the comparison of places below.
                QGuiApplication::clipboard()->setText(QString(10000, u'7'));
                QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
                break;
            case Entry::overrideTooHigh:
                override = table->editOverride(germany);
                ASSERT_TRUE(override);
                QTest::keyClicks(override, u"999999999999"_s);
                break;
            }
            settleAll();
            const QString refusal = c.entry == Entry::overrideTooHigh ? table->overrideRefusal() : view->basePriceRefusal();
            EXPECT_FALSE(refusal.isEmpty()) << "the refusal is said";
            // Nothing in or under the header moved, nothing changed size.
            const QMap<QString, QRect> after = headerPlaces(view);
            // A part missing from `after` gives a null rectangle, which differs from the place
            // recorded, so a part that vanished fails here as well as one that moved.
            for (auto at = before.cbegin(); at != before.cend(); ++at) {
                const QRect now = after.value(at.key());
                EXPECT_EQ(now, at.value()) << at.key().toStdString() << " moved to " << now.x() << "," << now.y() << " "
                                           << now.width() << "x" << now.height();
            }
            // The menu's name and the unit read whole, apart from the field.
            for (auto *label : view->findChildren<ThemedLabel *>()) {
                if (label->text() == u"App Price"_s || label->text() == u"USD"_s) {
                    EXPECT_TRUE(label->isVisible()) << label->text().toStdString();
                    EXPECT_EQ(label->shownText(), label->text());
                }
            }
            EXPECT_FALSE(after[u"USD"_s].intersects(after[u"price field"_s]));
            EXPECT_TRUE(after[u"price box"_s].contains(after[u"price field"_s]));
            EXPECT_TRUE(after[u"price box"_s].contains(after[u"USD"_s]));
            if (c.entry == Entry::overrideTooHigh) {
                // The line lies in its own row's room: no other row under it.
                QWidget *line = table->overrideRefusalLine();
                ASSERT_TRUE(line->isVisible());
                const int own = table->priceModel()->rowOf(germany);
                // The row's area runs from its first column to the Apple status column. visualRect
                // gives viewport coordinates, so comparing them with the line's geometry relies on
                // the line being a child of the viewport.
                const QRect ownRow = table->visualRect(table->priceModel()->index(own, 0))
                                         .united(table->visualRect(table->priceModel()->index(
                                             own, PricingTableModel::appleStatus)));
                EXPECT_TRUE(ownRow.contains(line->geometry()));
                for (int r = 0; r < table->priceModel()->rowCount(); ++r) {
                    for (const int column : {int(PricingTableModel::finalPrice), int(PricingTableModel::appleStatus)}) {
                        const QRect other = table->visualRect(table->priceModel()->index(r, column));
                        if (r != own) {
                            EXPECT_FALSE(other.intersects(line->geometry())) << "row " << r << " is covered";
                        }
                    }
                }
                EXPECT_TRUE(QRect(QPoint(0, 0), table->viewport()->size()).contains(line->geometry()))
                    << "the line is in sight";
            } else {
                // The text scrolls inside the field, the cursor at its end in sight.
                EXPECT_TRUE(field->contentsRect().contains(field->inputMethodQuery(Qt::ImCursorRectangle).toRect().center()));
                QWidget *line = view->basePriceLine();
                ASSERT_TRUE(line->isVisible());
                // The places in `after` are window coordinates, so the line has to be mapped the
                // same way before the two can be compared.
                const QRect lineAt(line->mapTo(window.get(), QPoint(0, 0)), line->size());
                EXPECT_LT(lineAt.bottom(), after[u"summary"_s].top()) << "the line is above the summary";
                // QRect's bottom() is the last row inside the rectangle: a box at 40 with a height
                // of 30 ends at 69, and a line starting at 70 passes. The two may touch but not
                // overlap.
                EXPECT_GT(lineAt.top(), after[u"price box"_s].bottom()) << "the line is under the header";
                // Read whole, its symbol beside it.
                auto *text = line->findChild<ThemedLabel *>();
                auto *symbol = line->findChild<SymbolLabel *>();
                ASSERT_TRUE(text && symbol);
                EXPECT_EQ(text->shownText(), refusal);
                // right() is the symbol's last column, so a difference of 8 leaves seven free
                // pixels: a symbol ending at 19 allows the text to start at 27 at the latest. A
                // text that overlapped the symbol would also pass this check.
                EXPECT_LE(text->geometry().left() - symbol->geometry().right(), 8);
            }
            for (const char *scheme : {"light", "dark"}) {
                Theme::shared().apply(QString::fromLatin1(scheme), 13);
                settleAll();
                QByteArray name = QByteArray("price-header-") + c.state + '-' + QByteArray::number(size.width()) + '-'
                                  + scheme;
                name.replace(' ', '-');
                screenshot(window.get(), name.constData());
            }
            Theme::shared().apply(u"light"_s, 13);
            settleAll();
            if (override && override->isVisible()) {
                // Escape gives up the override before the focus moves, so the refused 999999999999
                // is not left in an open field for the next run.
                QTest::keyClick(override, Qt::Key_Escape);
            }
            view->searchField()->setFocus(Qt::TabFocusReason);
            settleAll();
            // Compares the whole maps, so the room made for a refusal must be gone again and no
            // part may have been added or lost.
            EXPECT_EQ(headerPlaces(view), before) << "once left, all is where it was";
        }
    }
}
