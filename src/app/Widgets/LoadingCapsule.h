#pragma once

#include <QWidget>

namespace obrel {

class ThemedLabel;

// A floating capsule of a spinner and a short text ("Loading keywords…"),
// laid over a view's centre while it waits. Painted, so it follows the scheme.
class LoadingCapsule : public QWidget {
    Q_OBJECT
public:
    explicit LoadingCapsule(QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const;
    // Sizes the capsule to its text and centres it over `area` (parent coordinates).
    void centreOver(const QRect &area);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ThemedLabel *m_text;
};

} // namespace obrel
