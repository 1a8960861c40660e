#pragma once

#include <QPlainTextEdit>

namespace obrel {

// A multi-line field of the user's own text. Tab moves on to the next control
// as in every other field: the texts kept have no use for a tab character,
// and a keyboard user would be caught in the field.
class PlainTextField : public QPlainTextEdit {
public:
    explicit PlainTextField(QWidget *parent = nullptr) : QPlainTextEdit(parent) { setTabChangesFocus(true); }
};

} // namespace obrel
