/*
 * Keeps a process-wide list of guarded pointers to questions and reports the first one still
 * visible. Nothing needs to be unregistered: a deleted question turns null and is pruned by
 * open(), and a hidden one is passed over.
 */
#include "OneQuestion.h"

#include <QList>
#include <QPointer>
#include <QWidget>

namespace obrel::OneQuestion {

namespace {
QList<QPointer<QWidget>> &held()
{
    static QList<QPointer<QWidget>> questions;
    return questions;
}
} // namespace

QWidget *open()
{
    QList<QPointer<QWidget>> &questions = held();
    // Pruning first lets the loop below use each pointer without a null check.
    questions.removeIf([](const QPointer<QWidget> &question) { return question.isNull(); });
    for (const QPointer<QWidget> &question : std::as_const(questions)) {
        if (question->isVisible()) {
            return question;
        }
    }
    return nullptr;
}

void hold(QWidget *question)
{
    if (question) {
        held().append(question);
    }
}

bool raiseOpen()
{
    QWidget *question = open();
    if (!question) {
        return false;
    }
    question->raise();
    question->activateWindow();
    return true;
}

} // namespace obrel::OneQuestion
