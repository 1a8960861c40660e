#pragma once

#include <QFrame>

namespace obrel {

// A popover: a frameless popup window with a rounded panel, attached below
// (or above, when there is no room) an anchor widget. It closes on a click
// elsewhere or Escape and then emits `closed`.
class PopoverFrame : public QFrame {
    Q_OBJECT
public:
    explicit PopoverFrame(QWidget *parent = nullptr);

    // Sizes to the content and shows attached to the anchor's bottom edge,
    // centred on it, kept on the anchor's screen.
    void showAttachedTo(QWidget *anchor);

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void hideEvent(QHideEvent *event) override;
};

} // namespace obrel
