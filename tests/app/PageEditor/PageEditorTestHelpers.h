/*
 * Finds widgets of the page view by object name or button text, puts text into its fields and
 * reads back what it shows. Object names are built from a prefix and a label or locale, such as
 * "field:Title" or "languageRow:fr-FR", so renaming them in the view breaks these lookups. The
 * draft lookup reads the fixture's database instead, which lets a test compare the screen with
 * what was stored.
 */
#pragma once

// What the page editor's view tests share: finding widgets and typing.
#include "PageEditorTestSupport.h"
#include "WidgetQueries.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QToolButton>

namespace obrel::test {


inline const QString label = u"pageeditor"_s;

// The text must include the mnemonic escape, as in "Review && Publish". A miss records a failure
// without stopping the test, so the caller still has to handle the null result.
inline QPushButton *button(QWidget *root, const QString &text)
{
    for (QPushButton *candidate : root->findChildren<QPushButton *>()) {
        if (candidate->text() == text && candidate->isVisibleTo(root)) {
            return candidate;
        }
    }
    ADD_FAILURE() << "no visible button " << text.toStdString();
    return nullptr;
}

// Tests for absence as well: unlike button(), a miss records no failure.
inline bool hasVisibleButton(QWidget *root, const QString &text)
{
    for (QPushButton *candidate : root->findChildren<QPushButton *>()) {
        if (candidate->text() == text && candidate->isVisibleTo(root)) {
            return true;
        }
    }
    return false;
}

inline QString counter(QWidget *view, const QString &fieldLabel)
{
    return child<QLabel>(view, u"counter:"_s + fieldLabel)->text();
}

inline void typeInto(QWidget *view, const QString &fieldLabel, const QString &text)
{
    QWidget *editor = child(view, u"field:"_s + fieldLabel);
    if (auto *line = qobject_cast<QLineEdit *>(editor)) {
        line->selectAll();
        line->del();
        line->insert(text);  // as typing does: textEdited
    } else if (auto *multi = qobject_cast<QPlainTextEdit *>(editor)) {
        // Replaces the whole document and emits textChanged, but also clears the undo history,
        // unlike real typing.
        multi->setPlainText(text);
    }
}

inline QStringList auditLines(QWidget *view)
{
    QStringList lines;
    // Lines of an earlier audit have left the view already.
    for (QLabel *line : view->findChildren<QLabel *>(u"auditLine"_s)) {
        lines << line->text();
    }
    return lines;
}

inline QString languageStatusOf(QWidget *view, const QString &locale)
{
    QWidget *row = view->findChild<QWidget *>(u"languageRow:"_s + locale);
    if (!row) {
        return u"(no row)"_s;
    }
    return row->findChild<QLabel *>(u"languageStatus"_s)->text();
}

// Reads the store anew on each call and returns a copy, or nothing when the app has no draft in
// that locale.
inline std::optional<AppStorePageDraft> storedDraft(PageEditorFixture &f, const QString &locale)
{
    for (const AppStorePageDraft &draft : f.model->database().loadPageDrafts(f.app.id)) {
        if (draft.locale == locale) {
            return draft;
        }
    }
    return std::nullopt;
}

// Fills the page the loopback server serves, not the store, so call it before seed() lets the
// model load.
inline void seedPulledPage(PageEditorFixture &f)
{
    f.page.addLocale(u"en-US"_s, u"Focus Timer"_s, u"Deep work sessions"_s, u"pomodoro,study"_s,
                     u"Plan deep work in calm blocks."_s);
    f.page.addLocale(u"fr-FR"_s, u"Minuteur"_s, u"Sessions de travail"_s, u"etude"_s, u"Planifiez votre journ\u00E9e."_s);
}


} // namespace obrel::test
